#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace quenlo::mqtt {

// Refusals told on the log at a bounded rate: Burst lines at once, then one a second; the lines
// left out are counted on the next one told, with the total.
class ThrottledLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double Burst = 20;
    static constexpr double LinesPerSecond = 1;

    explicit ThrottledLog(std::ostream& log) : log_(log) {}
    void Refused(const std::string& line, Clock::time_point now = Clock::now());
    std::uint64_t Total() const { return total_; }

private:
    std::ostream& log_;
    double lines_ = Burst; // that may be told now
    Clock::time_point filledAt_{};
    std::uint64_t leftOut_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace quenlo::mqtt
