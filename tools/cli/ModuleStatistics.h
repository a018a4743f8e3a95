#pragma once

#include "LatencyHistogram.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::cli {

// What a watch has seen of one module, for the live status and the final summary.
struct ModuleStatistics {
    std::string module;
    std::size_t samples = 0; // replies received
    std::size_t lost = 0;    // ticks whose exchange or connection attempt failed
    std::size_t missed = 0;  // ticks that fell while the module was busy or waiting
    std::string lastValue;   // the last reply, shown as UTF-8
    std::size_t temperatures = 0;
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sum = 0;
    quenlo::engine::LatencyHistogram rtt;

    void AddTemperature(double celsius);
    std::optional<double> Mean() const;
};

// "min/mean/max" with one decimal, or "-" without a temperature.
std::string TemperatureRange(const ModuleStatistics& statistics);

// The summary printed when a watch ends: one line per module.
std::string SummaryText(const std::vector<ModuleStatistics>& modules);

} // namespace quenlo::cli
