/*
 * Sorts incoming rows by module and keeps, beside the samples, the extremes, last value and
 * bucketed trace of each. AddRow filters a row, updates the log's totals, finds its bucket, then
 * finds or creates its module and files the row there. The modules share one start time and one
 * bucket width, so widening the grid touches them all.
 */
#include "TrendData.h"

#include <algorithm>
#include <numeric>

namespace quenlo::plot {

TrendData::TrendData(Selection selection, std::size_t maxBuckets)
    : selection_(std::move(selection)), maxBuckets_(std::max<std::size_t>(maxBuckets, 2)) {}

void TrendData::Clear() {
    modules_.clear();
    moduleIndex_.clear();
    rows_ = temperatures_ = failed_ = missed_ = firstTime_ = lastTime_ = 0;
    bucketWidth_ = 1;
    // A module read again counts its revisions from 0 and could match one from before; the
    // generation tells them apart.
    ++generation_;
}

bool TrendData::Selected(const ParsedRow& row) const {
    if (selection_.sinceMs && row.timeMs < *selection_.sinceMs)
        return false;
    return selection_.modules.empty() ||
           std::find(selection_.modules.begin(), selection_.modules.end(), row.module) !=
               selection_.modules.end();
}

TrendData::Module& TrendData::ModuleNamed(std::string_view name) {
    if (const auto known = moduleIndex_.find(name); known != moduleIndex_.end())
        return modules_[known->second];
    // The stored index is the place the next line fills. The name can point at the key because
    // rehashing does not move it.
    const auto added = moduleIndex_.emplace(std::string(name), modules_.size()).first;
    Module& module = modules_.emplace_back();
    module.name = added->first;
    return module;
}

std::size_t TrendData::BucketIndex(std::int64_t timeMs) {
    // Rows come in time order; one from before the first (a clock set back) joins bucket 0.
    const std::int64_t offset = std::max<std::int64_t>(timeMs - firstTime_, 0);
    // Doubling sends old bucket i to i / 2, so every module merges in step with the width. With
    // 512 buckets of 1 ms, an offset of 1000 doubles the width once and lands in bucket 500.
    while (static_cast<std::uint64_t>(offset / bucketWidth_) >= maxBuckets_) {
        bucketWidth_ *= 2;
        for (Module& module : modules_) {
            module.buckets.MergePairs();
            ++module.revision;
        }
    }
    return static_cast<std::size_t>(offset / bucketWidth_);
}

void TrendData::AddRow(const ParsedRow& row) {
    if (!Selected(row))
        return;
    if (rows_ == 0)
        firstTime_ = lastTime_ = row.timeMs;
    lastTime_ = std::max(lastTime_, row.timeMs);
    ++rows_;
    failed_ += row.kind == watchlog::RowKind::Failed;
    missed_ += row.kind == watchlog::RowKind::Missed;
    const std::size_t index = BucketIndex(row.timeMs);
    Module& module = ModuleNamed(row.module);
    module.samples.push_back({row.timeMs, row.temperature});
    ++module.revision;
    if (row.loss) {
        ++module.losses;
        // Losses before the first temperature have no line to break.
        module.lossSinceTemperature = module.temperatures > 0;
        module.buckets.AddLoss(index, row.timeMs);
        return;
    }
    ++temperatures_;
    const double degrees = row.temperature;
    if (module.temperatures == 0) {
        module.min = module.max = degrees;
    } else {
        module.min = std::min(module.min, degrees);
        module.max = std::max(module.max, degrees);
    }
    ++module.temperatures;
    module.last = degrees;
    // Temperatures at 1000 and 3000 with a loss at 2000 give a gap of 2000; without the loss, 0.
    const std::int64_t gapBefore =
        module.lossSinceTemperature ? row.timeMs - module.lastTemperatureTime : 0;
    module.buckets.AddTemperature(index, row.timeMs, degrees, gapBefore);
    module.lastTemperatureTime = row.timeMs;
    module.lossSinceTemperature = false;
}

std::vector<std::size_t> TrendData::BusiestModules(std::size_t count) const {
    std::vector<std::size_t> order(modules_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Counts 5, 9, 7 and a count of 2 give 1, 2, 0, cut to 1, 2. Ties favour the earlier module.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return modules_[a].temperatures > modules_[b].temperatures;
    });
    order.resize(std::min(count, order.size()));
    std::sort(order.begin(), order.end());
    return order;
}

} // namespace quenlo::plot
