#pragma once

#include "TraceBuckets.h"

#include <QList>
#include <QPointF>
#include <vector>

namespace quenlo::plot {

// What a module's line looks like on screen: runs of points (x in milliseconds since the epoch)
// broken where losses left a gap at least a bucket wide, and the times of the losses to mark on
// the time axis. Narrower gaps would not show as a break; their mark still does.
struct TraceSegments {
    std::vector<QList<QPointF>> runs;
    std::vector<double> lossTimes;
};

// Loss marks closer than this would overlap on screen (a mark is wider than a bucket): one stands
// for them all.
inline constexpr std::int64_t LossMarkSpacingBuckets = 4;

// Each bucket gives its lowest and highest temperature in time order, so peaks survive the
// decimation.
TraceSegments SegmentsOf(const TraceBuckets& buckets, std::int64_t bucketWidthMs);

} // namespace quenlo::plot
