/*
 * Keeps a module's samples as a sorted list of buckets, at most one per grid index. Both ways of
 * adding go through At, which finds or creates the bucket, and MergePairs halves the indices when
 * the grid becomes coarser. Temperatures and losses are recorded independently, so a bucket may
 * hold losses alone.
 */
#include "TraceBuckets.h"

#include <algorithm>

namespace quenlo::plot {

namespace {

// Folds the bucket that follows on the grid into the one before it.
void MergeInto(TraceBuckets::Bucket& first, const TraceBuckets::Bucket& second) {
    // The first bucket may hold only losses; it then takes the second's temperatures whole, with
    // their gap. Otherwise its own gapBefore stays, as the second's lies inside the merged bucket.
    if (first.count == 0) {
        first.count = second.count;
        first.min = second.min;
        first.max = second.max;
        first.minTime = second.minTime;
        first.maxTime = second.maxTime;
        first.gapBefore = second.gapBefore;
    } else if (second.count > 0) {
        first.count += second.count;
        if (second.min < first.min) {
            first.min = second.min;
            first.minTime = second.minTime;
        }
        if (second.max > first.max) {
            first.max = second.max;
            first.maxTime = second.maxTime;
        }
    }
    if (!first.hasLoss && second.hasLoss) {
        first.hasLoss = true;
        first.lossTime = second.lossTime;
    }
}

} // namespace

TraceBuckets::Bucket& TraceBuckets::At(std::size_t index) {
    // Rows come in time order: nearly always the last bucket or a new one after it.
    Bucket added;
    added.index = index;
    if (buckets_.empty() || buckets_.back().index < index)
        return buckets_.emplace_back(added);
    // The last index is at least the wanted one here, so the search cannot return end().
    const auto at = std::lower_bound(
        buckets_.begin(), buckets_.end(), index,
        [](const Bucket& bucket, std::size_t wanted) { return bucket.index < wanted; });
    if (at->index == index)
        return *at;
    return *buckets_.insert(at, added);
}

void TraceBuckets::AddTemperature(std::size_t index, std::int64_t timeMs, double degrees,
                                  std::int64_t gapBefore) {
    Bucket& bucket = At(index);
    // Count decides, not whether the bucket is new: a loss may have created it, with min and max
    // still 0.
    if (bucket.count == 0) {
        bucket.min = bucket.max = degrees;
        bucket.minTime = bucket.maxTime = timeMs;
        bucket.gapBefore = gapBefore;
    } else if (degrees < bucket.min) {
        bucket.min = degrees;
        bucket.minTime = timeMs;
    } else if (degrees > bucket.max) {
        bucket.max = degrees;
        bucket.maxTime = timeMs;
    }
    ++bucket.count;
}

void TraceBuckets::AddLoss(std::size_t index, std::int64_t timeMs) {
    Bucket& bucket = At(index);
    if (!bucket.hasLoss) {
        bucket.hasLoss = true;
        bucket.lossTime = timeMs;
    }
}

void TraceBuckets::MergePairs() {
    std::size_t merged = 0;
    // Compacts in place. Halving keeps the order, so partners end up adjacent: indices 4, 5, 7
    // become 2, 2, 3, leaving two buckets.
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        Bucket bucket = buckets_[i];
        bucket.index /= 2;
        if (merged > 0 && buckets_[merged - 1].index == bucket.index)
            MergeInto(buckets_[merged - 1], bucket);
        else
            buckets_[merged++] = bucket;
    }
    buckets_.resize(merged);
}

} // namespace quenlo::plot
