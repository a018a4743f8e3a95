/*
 * Reads whole-number options within a range and writes decimals for help texts and messages.
 */
#include "NumberOption.h"

#include "StrictNumber.h"
#include "TextEncoding.h"

#include <charconv>
#include <stdexcept>

namespace quenlo::command_line {

using engine::EscapedBytes;

namespace {

std::invalid_argument OutOfRange(const std::string& option, const std::string& text,
                                 const std::string& lowest, const std::string& highest) {
    return std::invalid_argument(option + ": \"" + EscapedBytes(text) + "\" is not a number from " +
                                 lowest + " to " + highest);
}

} // namespace

// Fixed notation without a precision gives the fewest digits that read back as the same value,
// never an exponent: 1e9 becomes "1000000000".
std::string DecimalText(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return {text, end};
}

// A text that is no number and a number out of range end in the same message, which shows the
// range.
long IntegerOption(const std::string& option, const std::string& text, long lowest, long highest) {
    const auto value = common::WholeNumber<long>(text);
    if (!value || *value < lowest || *value > highest)
        throw OutOfRange(option, text, std::to_string(lowest), std::to_string(highest));
    return *value;
}

} // namespace quenlo::command_line
