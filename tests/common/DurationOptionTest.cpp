// The one reading of every program's time options: Prometheus durations, and bare numbers in
// each option's own unit as before units were taken.
#include "DurationOption.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using quenlo::command_line::BareUnit;
using quenlo::command_line::DurationOption;

// Runs the option parser over a table of texts, each with the unit a bare number takes and either
// the duration expected or nothing for a refusal, which must come as std::invalid_argument. A
// second test narrows the range to check the limits themselves and the wording of the refusal.
// Durations are compared in nanoseconds, so a row may state its result in whichever unit reads
// best.
struct Case {
    const char* text;
    BareUnit bare;
    std::optional<std::chrono::nanoseconds> taken; // nullopt: refused
};

TEST(DurationOption, PrometheusDurationsAndBareNumbersInTheOptionsUnit) {
    constexpr auto S = BareUnit::Seconds;
    constexpr auto Ms = BareUnit::Milliseconds;
    const Case cases[] = {
        // Units, from the largest down, each once; whole numbers only, as Prometheus reads them.
        {"300ms", S, 300ms},
        {"5s", Ms, 5s},
        {"10s", S, 10s},
        {"1m", S, 1min},
        {"1m30s", S, 90s},
        {"1h2m3s4ms", S, 1h + 2min + 3s + 4ms},
        {"2d", S, 48h},
        {"1w", S, 7 * 24h},
        {"1y", S, 365 * 24h},
        {"0s", S, 0s},
        {"90s", Ms, 90s},
        {"1s1s", S, std::nullopt},
        {"30s1m", S, std::nullopt},
        {"1.5s", S, std::nullopt},
        {"1 s", S, std::nullopt},
        {"s", S, std::nullopt},
        {"5S", S, std::nullopt},
        {"5sec", S, std::nullopt},
        {"1us", S, std::nullopt},
        {"-1s", S, std::nullopt},
        {"+1s", S, std::nullopt},
        {"", S, std::nullopt},
        {"99999999999999999999y", S, std::nullopt},
        // A bare number keeps the option's unit: decimal seconds, whole milliseconds.
        {"0.05", S, 50ms},
        {"0.3", S, 300ms},
        {"10", S, 10s},
        {"1e3", S, 1000s},
        {"300", Ms, 300ms},
        {"0", S, 0s},
        {"0", Ms, 0ms},
        {"1.5", Ms, std::nullopt},
        {"1e3", Ms, std::nullopt},
        {"inf", S, std::nullopt},
        {"nan", S, std::nullopt},
        {" 10", S, std::nullopt},
        {"0x10", S, std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace names the unit as well as the text, because the same text can differ by unit:
        // 1e3 is 1000 s for seconds and refused for milliseconds.
        SCOPED_TRACE(std::string(c.text) + (c.bare == S ? " (seconds)" : " (milliseconds)"));
        if (c.taken) {
            // The range is wide so that the text's form decides nearly every case. Its upper end
            // of 200 years, about 6.3e18 ns, still fits a signed 64-bit count, which ends near
            // 9.2e18.
            EXPECT_EQ(DurationOption("--x", c.text, c.bare, 0ns, 200 * 24h * 365), *c.taken);
        } else {
            EXPECT_THROW(DurationOption("--x", c.text, c.bare, 0ns, 200 * 24h * 365),
                         std::invalid_argument);
        }
    }
}

TEST(DurationOption, ARefusalNamesTheOptionTheRangeInTheBareUnitAndTheForms) {
    // Values just outside 50 ms to 10 s: 10s1ms is 10001 ms, one too many. Only the first case
    // spells out the accepted forms, since messages are compared by their start.
    const std::pair<const char*, std::string> cases[] = {
        {"40ms", "--every: \"40ms\" is not a number from 0.05 to 10 (seconds) or a duration in "
                 "that range, such as 10s, 1m30s, 500ms"},
        {"11s", "--every: \"11s\" is not a number from 0.05 to 10"},
        {"10.5", "--every: \"10.5\" is not a number from 0.05 to 10"},
        {"10s1ms", "--every: \"10s1ms\" is not a number from 0.05 to 10"},
    };
    for (const auto& [text, message] : cases) {
        try {
            DurationOption("--every", text, BareUnit::Seconds, 50ms, 10s);
            // Reached only when the value was accepted, as a refusal leaves the block by its
            // exception.
            ADD_FAILURE() << text << " taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(message)) << error.what();
        }
    }
    // Both ends belong to the range.
    EXPECT_EQ(DurationOption("--every", "10s", BareUnit::Seconds, 50ms, 10s), 10s);
    EXPECT_EQ(DurationOption("--every", "50ms", BareUnit::Seconds, 50ms, 10s), 50ms);
}

} // namespace
