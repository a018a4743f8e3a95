#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quenlo::engine {

// Durations counted in log-spaced buckets 2 % wide, so that a month of samples costs what a minute
// does and a quantile is read back within 1 % (the middle of its bucket). Only the span of buckets
// seen so far is stored, at most a few kilobytes however long the run: durations cluster, so a
// module's round trips usually take a few dozen buckets. From 1 µs to about 30 minutes; shorter
// and longer values are clamped to the ends.
class LatencyHistogram {
public:
    void Add(std::chrono::nanoseconds value);
    std::uint64_t Count() const { return count_; }
    // The value below which the given share (0 to 1) of the samples lie; nullopt when empty.
    std::optional<std::chrono::nanoseconds> Quantile(double share) const;
    std::chrono::nanoseconds Max() const { return max_; }

private:
    std::vector<std::uint64_t> counts_; // bucket first_ + i
    std::size_t first_ = 0;
    std::uint64_t count_ = 0;
    std::chrono::nanoseconds max_{0};
};

} // namespace quenlo::engine
