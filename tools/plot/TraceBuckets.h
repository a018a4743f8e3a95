#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenlo::plot {

// A module's samples summed up per time bucket of a grid shared by all modules, so that drawing
// costs the number of buckets (about a pixel column each), never the number of samples. Adding a
// sample touches one bucket; when the log outgrows the grid, buckets merge pairwise. Only buckets
// that hold something are kept, so a module seen twice costs two buckets however far apart.
class TraceBuckets {
public:
    struct Bucket {
        std::size_t index = 0;  // on the grid
        std::int64_t count = 0; // temperatures in the bucket
        double min = 0;
        double max = 0;
        std::int64_t minTime = 0;
        std::int64_t maxTime = 0;
        // When losses came between this bucket's first temperature and the one before it: the
        // time between the two, so that a drawing can break the line where the gap shows.
        std::int64_t gapBefore = 0;
        bool hasLoss = false;
        std::int64_t lossTime = 0; // of the bucket's first loss
    };

    void AddTemperature(std::size_t index, std::int64_t timeMs, double degrees,
                        std::int64_t gapBefore);
    void AddLoss(std::size_t index, std::int64_t timeMs);
    // The grid's bucket width doubled: buckets 2i and 2i+1 merge into bucket i.
    void MergePairs();
    void Clear() { buckets_.clear(); }

    // In grid order.
    const std::vector<Bucket>& Buckets() const { return buckets_; }

private:
    Bucket& At(std::size_t index);

    std::vector<Bucket> buckets_;
};

} // namespace quenlo::plot
