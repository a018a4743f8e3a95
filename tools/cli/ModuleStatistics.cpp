#include "ModuleStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}
} // namespace

void ModuleStatistics::AddTemperature(double celsius) {
    ++temperatures;
    minimum = std::min(minimum, celsius);
    maximum = std::max(maximum, celsius);
    sum += celsius;
}

std::optional<double> ModuleStatistics::Mean() const {
    if (temperatures == 0)
        return std::nullopt;
    return sum / static_cast<double>(temperatures);
}

std::optional<double> Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return std::nullopt;
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, values.size()) - 1;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

std::string TemperatureRange(const ModuleStatistics& statistics) {
    const auto mean = statistics.Mean();
    if (!mean)
        return "-";
    return Fixed(statistics.minimum, 1) + "/" + Fixed(*mean, 1) + "/" +
           Fixed(statistics.maximum, 1);
}

std::string SummaryText(const std::vector<ModuleStatistics>& modules) {
    std::string text;
    for (const auto& module : modules) {
        const auto p50 = Percentile(module.rttMs, 0.50);
        const auto p99 = Percentile(module.rttMs, 0.99);
        text += module.module + "  samples " + std::to_string(module.samples) + "  lost " +
                std::to_string(module.lost) + "  missed " + std::to_string(module.missed) +
                "  min/mean/max " + TemperatureRange(module) + " \u00B0C  rtt p50/p99 " +
                (p50 ? Fixed(*p50, 3) + "/" + Fixed(*p99, 3) + " ms" : "-") + "\n";
    }
    return text;
}
