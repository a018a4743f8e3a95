#pragma once

#include "ParsedRow.h"
#include "TraceBuckets.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenlo::plot {

// Everything read from a watch log, kept whole, plus what the drawing needs without walking it
// again: per module the last, lowest and highest temperature and the samples in buckets of a
// grid that stays between half and all of MaxBuckets wide.
class TrendData : public ParsedRowSink {
public:
    struct Sample {
        std::int64_t timeMs;
        double temperature; // NaN for a loss
    };

    struct Module {
        std::string_view name; // held once, by the index of modules by name
        std::vector<Sample> samples;
        std::int64_t temperatures = 0;
        std::int64_t losses = 0;
        double last = 0;
        double min = 0;
        double max = 0;
        TraceBuckets buckets;
        std::uint64_t revision = 0; // changes with anything above
        // Where the line stands: the last temperature's time, and whether losses followed it.
        std::int64_t lastTemperatureTime = 0;
        bool lossSinceTemperature = false;
    };

    // Rows kept: those of the listed modules (all when empty), from `since` on (all when unset).
    struct Selection {
        std::vector<std::string> modules;
        std::optional<std::int64_t> sinceMs;
    };

    // About one bucket for two pixel columns of a 1200-pixel picture: two points per bucket draw
    // every peak, and drawing stays cheap.
    static constexpr std::size_t DefaultMaxBuckets = 512;

    explicit TrendData(Selection selection = {}, std::size_t maxBuckets = DefaultMaxBuckets);
    // The modules' names point into the index, which a copy would not share.
    TrendData(const TrendData&) = delete;
    TrendData& operator=(const TrendData&) = delete;
    TrendData(TrendData&&) = default;
    TrendData& operator=(TrendData&&) = default;

    void AddRow(const ParsedRow& row) override;
    // Forgets every row, for a log that is read again from its start.
    void Clear();

    // In the order of their first row.
    const std::vector<Module>& Modules() const { return modules_; }
    // The indexes of the modules with the most temperatures, at most `count`, in the order of
    // their first row.
    std::vector<std::size_t> BusiestModules(std::size_t count) const;

    bool Empty() const { return rows_ == 0; }
    std::int64_t Rows() const { return rows_; }
    std::int64_t Temperatures() const { return temperatures_; }
    // The rows of failed exchanges and of missed ticks, as the watch counts them.
    std::int64_t Failed() const { return failed_; }
    std::int64_t Missed() const { return missed_; }
    std::int64_t FirstTimeMs() const { return firstTime_; }
    std::int64_t LastTimeMs() const { return lastTime_; }
    std::int64_t BucketWidthMs() const { return bucketWidth_; }
    // Changes when the modules are cleared.
    std::uint64_t Generation() const { return generation_; }

private:
    Module& ModuleNamed(std::string_view name);
    bool Selected(const ParsedRow& row) const;
    std::size_t BucketIndex(std::int64_t timeMs);

    Selection selection_;
    std::size_t maxBuckets_;
    // Hashes of a name as text, whether held in a string or seen in a row.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };

    std::vector<Module> modules_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> moduleIndex_;
    std::int64_t rows_ = 0;
    std::int64_t temperatures_ = 0;
    std::int64_t failed_ = 0;
    std::int64_t missed_ = 0;
    std::int64_t firstTime_ = 0;
    std::int64_t lastTime_ = 0;
    std::int64_t bucketWidth_ = 1;
    std::uint64_t generation_ = 0;
};

} // namespace quenlo::plot
