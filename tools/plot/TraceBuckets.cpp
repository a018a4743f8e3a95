#include "TraceBuckets.h"

TraceBuckets::Bucket& TraceBuckets::At(std::size_t index) {
    if (index >= buckets_.size())
        buckets_.resize(index + 1);
    return buckets_[index];
}

void TraceBuckets::AddTemperature(std::size_t index, std::int64_t timeMs, double degrees,
                                  std::int64_t gapBefore) {
    Bucket& bucket = At(index);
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
    const std::size_t merged = (buckets_.size() + 1) / 2;
    for (std::size_t i = 0; i < merged; ++i) {
        Bucket first = buckets_[2 * i];
        if (2 * i + 1 < buckets_.size()) {
            const Bucket& second = buckets_[2 * i + 1];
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
        buckets_[i] = first;
    }
    buckets_.resize(merged);
}
