/*
 * Picks a time axis whose ends and ticks fall on round local times. The smallest step that keeps
 * the count of intervals low is chosen first, then both ends are widened to multiples of it.
 */
#include "TimeTicks.h"

#include <algorithm>
#include <array>

namespace quenlo::plot {

namespace {

constexpr std::int64_t Second = 1000;
constexpr std::int64_t Minute = 60 * Second;
constexpr std::int64_t Hour = 60 * Minute;
constexpr std::int64_t Day = 24 * Hour;

constexpr std::array Steps{Second,      2 * Second,  5 * Second, 10 * Second, 15 * Second,
                           30 * Second, Minute,      2 * Minute, 5 * Minute,  10 * Minute,
                           15 * Minute, 30 * Minute, Hour,       2 * Hour,    3 * Hour,
                           6 * Hour,    12 * Hour,   Day,        2 * Day,     7 * Day};

std::int64_t FloorTo(std::int64_t value, std::int64_t step) {
    // The % operator keeps the sign of the value, so the step is added to round times before 1970
    // downwards too: -1 with step 1000 gives -1000.
    const std::int64_t rest = ((value % step) + step) % step;
    return value - rest;
}

} // namespace

TimeTicks RoundTimeTicks(std::int64_t firstMs, std::int64_t lastMs, std::int64_t localOffsetMs,
                         int wantedIntervals) {
    if (lastMs <= firstMs)
        lastMs = firstMs + Second;
    // With zero, the doubling loop below would never meet its end condition.
    wantedIntervals = std::max(wantedIntervals, 2);
    std::int64_t step = Steps.back();
    // Needs Steps in ascending order. For 10:03 to 11:03 and 8 wanted, 5 minutes gives 12 and 10
    // minutes gives 6, so the axis runs from 10:00 to 11:10 with 8 ticks.
    for (const std::int64_t candidate : Steps) {
        if ((lastMs - firstMs) / candidate < wantedIntervals) {
            step = candidate;
            break;
        }
    }
    // Beyond the table, whole weeks.
    while ((lastMs - firstMs) / step >= wantedIntervals * 2)
        step *= 2;
    TimeTicks ticks;
    ticks.fromMs = FloorTo(firstMs + localOffsetMs, step) - localOffsetMs;
    ticks.toMs = FloorTo(lastMs + localOffsetMs + step - 1, step) - localOffsetMs;
    if (ticks.toMs <= ticks.fromMs)
        ticks.toMs = ticks.fromMs + step;
    ticks.tickCount = static_cast<int>((ticks.toMs - ticks.fromMs) / step) + 1;
    return ticks;
}

} // namespace quenlo::plot
