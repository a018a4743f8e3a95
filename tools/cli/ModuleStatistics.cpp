/*
 * Accumulates one module's row counts and temperatures, and turns them into the texts shown for
 * it. Count and AddTemperature are separate steps, so a sample without a temperature raises the
 * sample count and leaves the range alone. The mean is worked out from the sum when asked for, and
 * its absence is what makes the range show "-".
 */
#include "ModuleStatistics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace quenlo::cli {

namespace {
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}
std::optional<double> Milliseconds(std::optional<std::chrono::nanoseconds> duration) {
    if (!duration)
        return std::nullopt;
    // The fraction is kept: 1,500,000 ns become 1.5, which the summary shows as "1.500".
    return std::chrono::duration<double, std::milli>(*duration).count();
}
} // namespace

void ModuleStatistics::Count(watchlog::RowKind kind, const std::string& reason) {
    // A sample ends the down state and a failure starts it or replaces its reason. A missed tick
    // says nothing new about the module, so it leaves the state as it was.
    switch (kind) {
    case watchlog::RowKind::Sample:
        ++samples;
        lastSampleAt = std::chrono::steady_clock::now();
        downReason.reset();
        break;
    case watchlog::RowKind::Failed:
        ++failed;
        downReason = reason;
        break;
    case watchlog::RowKind::Missed:
        ++missed;
        break;
    }
}

void ModuleStatistics::AddTemperature(double celsius) {
    ++temperatures;
    // The limits start at plus and minus infinity, so the first temperature becomes both.
    minimum = std::min(minimum, celsius);
    maximum = std::max(maximum, celsius);
    sum += celsius;
}

std::optional<double> ModuleStatistics::Mean() const {
    if (temperatures == 0)
        return std::nullopt;
    return sum / static_cast<double>(temperatures);
}

std::string TemperatureRange(const ModuleStatistics& statistics) {
    const auto mean = statistics.Mean();
    if (!mean)
        return "-";
    return Fixed(statistics.minimum, 1) + "/" + Fixed(*mean, 1) + "/" +
           Fixed(statistics.maximum, 1);
}

std::string CountsText(const ModuleStatistics& statistics) {
    return "samples " + std::to_string(statistics.samples) + "  failed " +
           std::to_string(statistics.failed) + "  missed " + std::to_string(statistics.missed);
}

std::string SummaryText(const std::vector<ModuleStatistics>& modules) {
    std::string text;
    for (const auto& module : modules) {
        const auto p50 = Milliseconds(module.rtt.Quantile(0.50));
        const auto p99 = Milliseconds(module.rtt.Quantile(0.99));
        text += module.module + "  " + CountsText(module) + "  min/mean/max " +
                TemperatureRange(module) + " \u00B0C  rtt p50/p99 " +
                (p50 ? Fixed(*p50, 3) + "/" + Fixed(*p99, 3) + " ms" : "-") +
                (module.downReason ? "  down: " + *module.downReason : "") + "\n";
    }
    return text;
}

} // namespace quenlo::cli
