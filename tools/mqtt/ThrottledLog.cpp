/*
 * Limits the log by an allowance that time refills and each told line spends.
 */
#include "ThrottledLog.h"

#include <algorithm>

namespace quenlo::mqtt {

void ThrottledLog::Refused(const std::string& line, Clock::time_point now) {
    ++total_;
    // While filledAt_ is unset there was no call yet, and the allowance is still full.
    if (filledAt_ != Clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - filledAt_).count();
        // After 20 lines at once, a pause of 2.5 seconds allows two more and carries 0.5 over.
        lines_ = std::min(Burst, lines_ + seconds * LinesPerSecond);
    }
    filledAt_ = now;
    if (lines_ < 1) {
        ++leftOut_;
        return;
    }
    lines_ -= 1;
    log_ << "quenlo-mqtt: " << line;
    if (leftOut_ > 0)
        log_ << " (" << leftOut_ << " more refusals left out of the log before this one, " << total_
             << " in all)";
    log_ << "\n";
    leftOut_ = 0;
}

} // namespace quenlo::mqtt
