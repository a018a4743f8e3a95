#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace quenlo::common {

// The whole text as a Number, or nothing: decimal digits, with a leading "-" for a signed type
// and a point and an exponent for a floating one; no blanks, no "+", no hexadecimal, a value the
// type holds. A typo on a command line must stop a script, not change what it does.
template <typename Number> std::optional<Number> WholeNumber(std::string_view text) {
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace quenlo::common
