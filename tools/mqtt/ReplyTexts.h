#pragma once

#include <optional>
#include <string_view>

namespace quenlo::mqtt {

// A reply to Temp=? that reads as a finite decimal number: an optional minus sign, digits, and
// an optional fraction after a point ("21.5", "-3", "0.25"). Anything else is not a temperature.
bool IsDecimalNumber(std::string_view reply);

// The state in a reply to OUT4=?, OUT4=1 or OUT4=0: exactly "OUT4=1" is on, "OUT4=0" off;
// anything else is no state.
std::optional<bool> Out4State(std::string_view reply);

} // namespace quenlo::mqtt
