#pragma once

#include <cstdint>

namespace quenlo::plot {

// A time axis with round labels: the range widened to whole steps of a readable size (seconds,
// minutes, hours, days, counted in local time) and the number of ticks that gives.
struct TimeTicks {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    int tickCount = 2;
};

// For data from firstMs to lastMs (UTC milliseconds); localOffsetMs is local time minus UTC.
TimeTicks RoundTimeTicks(std::int64_t firstMs, std::int64_t lastMs, std::int64_t localOffsetMs,
                         int wantedIntervals);

} // namespace quenlo::plot
