#pragma once

#include <string>
#include <string_view>

namespace quenlo::mqtt {

// A reply to Temp=? that reads as a finite decimal number: an optional minus sign, digits, and
// an optional fraction after a point ("21.5", "-3", "0.25"). Anything else is not a temperature.
bool IsDecimalNumber(std::string_view reply);

// A text of the module link (Windows-1252 bytes) in UTF-8, as MQTT payloads are read; the five
// bytes Windows-1252 leaves undefined become U+FFFD.
std::string Utf8FromWindows1252(std::string_view bytes);

// A failure text of the module link (Windows-1252, maybe on two lines) on one UTF-8 line.
std::string FailureLine(std::string_view message);

} // namespace quenlo::mqtt
