/*
 * Counts durations in geometrically growing buckets and estimates quantiles from the counts. Add
 * finds a sample's bucket and widens the stored span to reach it; Quantile walks that span upwards
 * until its rank is reached.
 */
#include "LatencyHistogram.h"

#include <algorithm>
#include <cmath>

namespace quenlo::engine {

namespace {
constexpr double Smallest = 1e3;          // 1 µs, in nanoseconds
constexpr double Growth = 1.02;           // each bucket 2 % wider than the one before
constexpr std::size_t BucketCount = 1080; // up to about 30 minutes

std::size_t BucketOf(std::chrono::nanoseconds value) {
    const double ns = static_cast<double>(value.count());
    // Zero and negative values stop here too, before a logarithm that could not become an index.
    if (ns <= Smallest)
        return 0;
    const auto bucket = static_cast<std::size_t>(std::log(ns / Smallest) / std::log(Growth));
    return std::min(bucket, BucketCount - 1);
}

// The geometric middle of a bucket: within 1 % of any value that fell into it.
std::chrono::nanoseconds MiddleOf(std::size_t bucket) {
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(Smallest * std::pow(Growth, static_cast<double>(bucket) + 0.5)));
}
} // namespace

void LatencyHistogram::Add(std::chrono::nanoseconds value) {
    const std::size_t bucket = BucketOf(value);
    if (counts_.empty()) {
        counts_.assign(1, 0);
        first_ = bucket;
    } else if (bucket < first_) {
        // Zeros go in front so that the old counts keep their buckets: with first_ 10 and bucket
        // 7, three are inserted.
        counts_.insert(counts_.begin(), first_ - bucket, 0);
        first_ = bucket;
    } else if (bucket >= first_ + counts_.size()) {
        counts_.resize(bucket - first_ + 1, 0);
    }
    ++counts_[bucket - first_];
    ++count_;
    max_ = std::max(max_, value);
}

std::optional<std::chrono::nanoseconds> LatencyHistogram::Quantile(double share) const {
    if (count_ == 0)
        return std::nullopt;
    // Share 0.5 of 5 samples gives rank 3; share 0 is raised to rank 1.
    const auto rank = std::clamp<std::uint64_t>(
        static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(count_))), 1, count_);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        // A lone 500 ns sample sits in bucket 0, whose middle is about 1010 ns, so max_ caps the
        // answer.
        if (seen >= rank)
            return std::min(MiddleOf(first_ + i), max_);
    }
    return max_;
}

} // namespace quenlo::engine
