#pragma once

#include <string_view>

namespace quenlo::mqtt {

// A reply to Temp=? that reads as a finite decimal number: an optional minus sign, digits, and
// an optional fraction after a point ("21.5", "-3", "0.25"). Anything else is not a temperature.
bool IsDecimalNumber(std::string_view reply);

} // namespace quenlo::mqtt
