/*
 * Turns the outcome of one exchange into a log row, with conversion and rounding done here. A
 * reply row leaves the error empty, and an error row has no reply, so one of the two tells them
 * apart.
 */
#include "WrittenRow.h"

#include "ModuleWords.h"
#include "TextEncoding.h"

#include <charconv>
#include <cstdio>

namespace quenlo::cli {

namespace {

std::string Milliseconds(double value) {
    char text[32];
    // Fits: the longest 64-bit count of nanoseconds is about 9.2e12 ms, 17 characters with its
    // decimals.
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The value the text stands for, so that JSON's number and CSV's text are the same.
double ValueOf(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

WrittenRow ReplyRow(std::chrono::system_clock::time_point time, std::string module,
                    std::string_view reply, std::chrono::nanoseconds roundTrip) {
    ReadReply read;
    read.shown = engine::Windows1252ToShownUtf8(reply);
    // A reply that is no temperature still makes a reply row, with both fields unset.
    if (auto temperature = ModuleWords::ReadTemperature(reply)) {
        read.temperature = std::move(temperature->text);
        read.celsius = temperature->celsius;
    }
    read.roundTrip = Milliseconds(std::chrono::duration<double, std::milli>(roundTrip).count());
    // 1234567 ns becomes "1.235", and so 1.235 here rather than 1.234567.
    read.roundTripMs = ValueOf(read.roundTrip);
    return {time, std::move(module), std::move(read), {}};
}

WrittenRow ErrorRow(std::chrono::system_clock::time_point time, std::string module,
                    std::string_view error) {
    return {time, std::move(module), std::nullopt, engine::FailureMessageToUtf8(error, " ")};
}

} // namespace quenlo::cli
