#include "LiveStatus.h"

#include <unistd.h>

namespace quenlo::cli {

namespace {

std::string ModuleLine(const ModuleStatistics& module) {
    return module.module + "  last " + (module.lastValue.empty() ? "-" : module.lastValue) +
           "  min/mean/max " + TemperatureRange(module) + "  samples " +
           std::to_string(module.samples) + "  lost " + std::to_string(module.lost + module.missed);
}

std::string TotalsLine(const std::vector<ModuleStatistics>& modules) {
    ModuleStatistics totals;
    std::size_t answering = 0;
    for (const auto& module : modules) {
        totals.samples += module.samples;
        totals.lost += module.lost + module.missed;
        if (module.temperatures > 0) {
            totals.minimum = std::min(totals.minimum, module.minimum);
            totals.maximum = std::max(totals.maximum, module.maximum);
            totals.sum += module.sum;
            totals.temperatures += module.temperatures;
        }
        if (!module.lastValue.empty())
            ++answering;
    }
    return std::to_string(modules.size()) + " modules, " + std::to_string(answering) +
           " answered  min/mean/max " + TemperatureRange(totals) + "  samples " +
           std::to_string(totals.samples) + "  lost " + std::to_string(totals.lost);
}

} // namespace

void LiveStatus::Update(const std::vector<ModuleStatistics>& modules) {
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (drawnLines_ > 0 && now - lastDrawn_ < RedrawInterval)
        return;
    std::string screen;
    // Back to the first drawn line; each line is cleared as it is rewritten.
    if (drawnLines_ > 0)
        screen += "\r\x1b[" + std::to_string(drawnLines_) + "A";
    std::vector<std::string> lines;
    if (modules.size() <= MaxModuleLines) {
        for (const auto& module : modules)
            lines.push_back(ModuleLine(module));
    } else {
        lines.push_back(TotalsLine(modules));
    }
    // Automatic wrapping off while drawing: a line wider than the terminal is cut, so that the
    // count of drawn lines stays right.
    screen += "\x1b[?7l";
    for (const auto& line : lines)
        screen += "\x1b[2K" + line + "\n";
    screen += "\x1b[?7h";
    Emit(screen);
    drawnLines_ = lines.size();
    lastDrawn_ = now;
}

void LiveStatus::Erase() {
    if (!enabled_ || drawnLines_ == 0)
        return;
    Emit("\r\x1b[" + std::to_string(drawnLines_) + "A\x1b[J");
    drawnLines_ = 0;
}

void LiveStatus::Emit(const std::string& bytes) const {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t done = write(fd_, bytes.data() + written, bytes.size() - written);
        if (done <= 0)
            return; // a status that cannot be shown is no reason to stop logging
        written += static_cast<std::size_t>(done);
    }
}

} // namespace quenlo::cli
