/*
 * Converts a module's buckets into the points and loss times to draw, in one pass in grid order.
 * Each bucket with temperatures adds one or two points to the current run.
 */
#include "TraceSegments.h"

namespace quenlo::plot {

TraceSegments SegmentsOf(const TraceBuckets& buckets, std::int64_t bucketWidthMs) {
    TraceSegments segments;
    const double markSpacing = static_cast<double>(bucketWidthMs * LossMarkSpacingBuckets);
    for (const TraceBuckets::Bucket& bucket : buckets.Buckets()) {
        if (bucket.hasLoss) {
            const auto time = static_cast<double>(bucket.lossTime);
            // Measured from the last mark kept: with buckets of 1000 ms, losses at 0, 3000 and
            // 4000 ms leave marks at 0 and 4000.
            if (segments.lossTimes.empty() || time - segments.lossTimes.back() >= markSpacing)
                segments.lossTimes.push_back(time);
        }
        if (bucket.count == 0)
            continue;
        if (segments.runs.empty() || bucket.gapBefore >= bucketWidthMs)
            segments.runs.emplace_back();
        QList<QPointF>& run = segments.runs.back();
        const QPointF low(static_cast<double>(bucket.minTime), bucket.min);
        const QPointF high(static_cast<double>(bucket.maxTime), bucket.max);
        // Holds for a single temperature and for several equal ones, which need just one point.
        if (bucket.minTime == bucket.maxTime) {
            run.append(low);
        } else if (bucket.minTime < bucket.maxTime) {
            run.append(low);
            run.append(high);
        } else {
            run.append(high);
            run.append(low);
        }
    }
    return segments;
}

} // namespace quenlo::plot
