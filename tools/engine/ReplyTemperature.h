#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenlo::engine {

// The temperature of a reply: the reply, trimmed, is a decimal number with "." or ",", an
// optional sign, digits, and optionally a separator and more digits, and its value fits a double
// (a module may send "1" and 400 zeros). nullopt for anything else: a reply without a temperature.
std::optional<double> ParseTemperature(std::string_view reply);
// The same number as text, with "." as separator, for a log that keeps the module's digits.
std::optional<std::string> TemperatureText(std::string_view reply);

} // namespace quenlo::engine
