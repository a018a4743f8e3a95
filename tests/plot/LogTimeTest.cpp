/*
 * Checks the conversion between the log's UTC time text and milliseconds since 1970 in both
 * directions. Each text is parsed, and a valid one is also written back and must come out
 * identical.
 */
#include "LogTime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quenlo::watchlog::LogTimeText;
using quenlo::watchlog::ParseLogTime;

// The calendar's edges: leap days where they are and are not, the last millisecond of a year.
TEST(LogTime, ReadsBackWhatItWritesAndRefusesDaysThatDoNotExist) {
    // 2000 is divisible by 400 and has a 29 February; 2100 is divisible by 100 only and has none.
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"1970-01-01T00:00:00.000Z", 0},
        {"2024-02-29T12:00:00.250Z", 1709208000250},
        {"2000-02-29T00:00:00.000Z", 951782400000},
        {"2026-12-31T23:59:59.999Z", 1798761599999},
        {"2026-02-29T00:00:00.000Z", std::nullopt},
        {"2100-02-29T00:00:00.000Z", std::nullopt},
        {"2026-04-31T00:00:00.000Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseLogTime(c.text), c.ms);
        if (c.ms) {
            const std::chrono::system_clock::time_point time{std::chrono::milliseconds(*c.ms)};
            EXPECT_EQ(LogTimeText(time), c.text);
        }
    }
}

} // namespace
