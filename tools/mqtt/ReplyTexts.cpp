/*
 * Judges reply texts strictly and as a whole, so that one stray character makes a reply no
 * reading.
 */
#include "ReplyTexts.h"

#include <charconv>

namespace quenlo::mqtt {

namespace {
bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}
} // namespace

bool IsDecimalNumber(std::string_view reply) {
    std::string_view digits = reply;
    if (digits.starts_with('-'))
        digits.remove_prefix(1);
    const std::size_t point = digits.find('.');
    if (!AllDigits(digits.substr(0, point)) ||
        (point != std::string_view::npos && !AllDigits(digits.substr(point + 1))))
        return false;
    // On its own from_chars would also take "inf", "nan" or "1e5", which the digit checks above
    // keep out; it still refuses a number too large for a double.
    double value = 0;
    const auto [end, error] = std::from_chars(reply.data(), reply.data() + reply.size(), value);
    return error == std::errc() && end == reply.data() + reply.size();
}

std::optional<bool> Out4State(std::string_view reply) {
    if (reply == "OUT4=1")
        return true;
    if (reply == "OUT4=0")
        return false;
    return std::nullopt;
}

} // namespace quenlo::mqtt
