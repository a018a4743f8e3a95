/*
 * Reads a number option in three steps: the whole text must parse, the value must lie within the
 * limits, and a failure of either ends in one message that quotes the text and both limits. The
 * limits are inclusive.
 */
#include "NumberOption.h"

#include "TextEncoding.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace quenlo::cli {

using engine::EscapedBytes;

namespace {

// Gives the shortest digits that read back as the same value, without an exponent: 0.5 stays
// "0.5", where std::to_string would give "0.500000". to_chars writes no NUL, so the text is built
// from its end pointer.
std::string DecimalText(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return {text, end};
}

std::invalid_argument OutOfRange(const std::string& option, const std::string& text,
                                 const std::string& lowest, const std::string& highest) {
    return std::invalid_argument(option + ": \"" + EscapedBytes(text) + "\" is not a number from " +
                                 lowest + " to " + highest);
}

// The whole text as a Number, or nothing.
template <typename Number> bool ReadWhole(const std::string& text, Number& value) {
    // from_chars stops at the first character that does not fit and still reports success: "10x"
    // gives 10 with stop at the "x". Comparing stop with the end refuses such a text; an empty or
    // overflowing one is refused through error.
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

} // namespace

long IntegerOption(const std::string& option, const std::string& text, long lowest, long highest) {
    long value = 0;
    if (!ReadWhole(text, value) || value < lowest || value > highest)
        throw OutOfRange(option, text, std::to_string(lowest), std::to_string(highest));
    return value;
}

double DecimalOption(const std::string& option, const std::string& text, double lowest,
                     double highest) {
    double value = 0;
    // from_chars accepts "inf" and "nan" for a double, and a NaN is neither below lowest nor above
    // highest, so the limits alone would let it through.
    if (!ReadWhole(text, value) || !std::isfinite(value) || value < lowest || value > highest)
        throw OutOfRange(option, text, DecimalText(lowest), DecimalText(highest));
    return value;
}

} // namespace quenlo::cli
