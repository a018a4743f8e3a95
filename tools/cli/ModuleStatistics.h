#pragma once

#include "LatencyHistogram.h"
#include "WatchLogFormat.h"

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::cli {

// What a watch has seen of one module, for the live status and the final summary: its rows
// counted by their kind, in the log's words (watchlog::RowKind).
struct ModuleStatistics {
    using Time = std::chrono::steady_clock::time_point;

    std::string module;
    std::size_t samples = 0; // replies received
    std::size_t failed = 0;  // ticks whose exchange or connection attempt failed
    std::size_t missed = 0;  // ticks without an exchange: the module busy, connecting or waiting
    std::string lastValue;   // the last reply, shown as UTF-8
    std::optional<Time> lastSampleAt;
    // The failure since the last sample (UTF-8, one line): the module is down.
    std::optional<std::string> downReason;
    std::size_t temperatures = 0;
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sum = 0;
    quenlo::engine::LatencyHistogram rtt;

    // A row of the module's: reason is the failure's text for a failed one.
    void Count(watchlog::RowKind kind, const std::string& reason);
    void AddTemperature(double celsius);
    std::optional<double> Mean() const;
};

// "min/mean/max" with one decimal, or "-" without a temperature.
std::string TemperatureRange(const ModuleStatistics& statistics);

// "samples 120  failed 6  missed 55": the status's and the summary's counts, in the log's words.
std::string CountsText(const ModuleStatistics& statistics);

// The summary printed when a watch ends: one line per module.
std::string SummaryText(const std::vector<ModuleStatistics>& modules);

} // namespace quenlo::cli
