#include "ModuleWords.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

namespace ModuleWords {

namespace {

// The reply, trimmed, if it has the shape of a decimal number, with "." as separator.
std::optional<std::string> DecimalText(std::string_view reply) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = reply.size();
    while (begin < end && isSpace(reply[begin]))
        ++begin;
    while (end > begin && isSpace(reply[end - 1]))
        --end;
    std::string number(reply.substr(begin, end - begin));
    std::size_t at = number.starts_with('-') || number.starts_with('+') ? 1 : 0;
    const auto digits = [&] {
        const std::size_t first = at;
        while (at < number.size() && std::isdigit(static_cast<unsigned char>(number[at])))
            ++at;
        return at > first;
    };
    if (!digits())
        return std::nullopt;
    if (at < number.size() && (number[at] == '.' || number[at] == ',')) {
        number[at++] = '.';
        if (!digits())
            return std::nullopt;
    }
    if (at != number.size())
        return std::nullopt;
    return number;
}

// The value of a DecimalText, when a double holds it: too large or too small a number (the
// conversion reports it out of range) is no temperature.
std::optional<double> DecimalValue(const std::string& number) {
    const char* const first = number.data() + (number.starts_with('+') ? 1 : 0);
    const char* const last = number.data() + number.size();
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Temperature> ReadTemperature(std::string_view reply) {
    auto number = DecimalText(reply);
    if (!number)
        return std::nullopt;
    const auto value = DecimalValue(*number);
    if (!value)
        return std::nullopt;
    return Temperature{std::move(*number), *value};
}

std::optional<std::string> TemperatureText(std::string_view reply) {
    auto temperature = ReadTemperature(reply);
    return temperature ? std::optional(std::move(temperature->text)) : std::nullopt;
}

std::optional<double> ParseTemperature(std::string_view reply) {
    const auto temperature = ReadTemperature(reply);
    return temperature ? std::optional(temperature->celsius) : std::nullopt;
}

std::optional<bool> Out4State(std::string_view reply) {
    if (reply == Out4On)
        return true;
    if (reply == Out4Off)
        return false;
    return std::nullopt;
}

} // namespace ModuleWords
