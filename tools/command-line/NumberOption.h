#pragma once

#include <string>

namespace quenlo::command_line {

// A number given on the command line, read strictly as WholeNumber reads it, from lowest to
// highest. Anything else, the empty text included, throws std::invalid_argument naming the
// option. Time options are DurationOptions.
long IntegerOption(const std::string& option, const std::string& text, long lowest, long highest);
// A number of an option's range or default as the help and the messages show it: "0.05", "10".
std::string DecimalText(double value);

} // namespace quenlo::command_line
