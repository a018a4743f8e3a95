#pragma once

#include <string>

namespace quenlo::cli {

// A number given on the command line, read strictly: decimal digits only (no blanks, no "+", no
// hexadecimal, no "inf" or "nan"), a value that its type holds exactly or, for a decimal, one that
// is finite, from lowest to highest. Anything else, the empty text included, throws
// std::invalid_argument naming the option: a typo must stop a script, not change what it does.
long IntegerOption(const std::string& option, const std::string& text, long lowest, long highest);
double DecimalOption(const std::string& option, const std::string& text, double lowest,
                     double highest);

} // namespace quenlo::cli
