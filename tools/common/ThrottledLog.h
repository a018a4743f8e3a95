#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quenlo::common {

// Lines of one kind (refusals a client can provoke at will) told on the log at a bounded rate,
// so that a flood cannot fill the disk: Burst lines at once, then one a second; the lines left
// out are counted on the next one told, with the total. Safe to share between threads.
class ThrottledLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double Burst = 20;
    static constexpr double LinesPerSecond = 1;

    struct Admitted {
        std::uint64_t leftOut = 0; // since the last line told
        std::uint64_t total = 0;   // this one included
    };
    // Counts one more line; what to tell with it when it is to be told, none when left out.
    std::optional<Admitted> Admit(Clock::time_point now = Clock::now());

private:
    std::mutex counting_;
    double lines_ = Burst; // that may be told now
    Clock::time_point filledAt_{};
    std::uint64_t leftOut_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace quenlo::common
