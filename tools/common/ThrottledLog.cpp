/*
 * Admits log lines from a refilling allowance, counting those it refuses.
 */
#include "ThrottledLog.h"

#include <algorithm>
#include <utility>

namespace quenlo::common {

std::optional<ThrottledLog::Admitted> ThrottledLog::Admit(Clock::time_point now) {
    const std::lock_guard lock(counting_);
    ++total_;
    // An unset filledAt_ marks the first call, which finds the allowance full.
    if (filledAt_ != Clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - filledAt_).count();
        // Fractions add up: two calls half a second apart each regain half a line.
        lines_ = std::min(Burst, lines_ + seconds * LinesPerSecond);
    }
    filledAt_ = now;
    if (lines_ < 1) {
        ++leftOut_;
        return std::nullopt;
    }
    lines_ -= 1;
    return Admitted{std::exchange(leftOut_, 0), total_};
}

} // namespace quenlo::common
