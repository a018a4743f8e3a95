/*
 * Keeps a block of status lines up to date on a terminal by moving the cursor back over it and
 * rewriting it with escape sequences. Update limits the rate and hands over to Draw, which builds
 * the lines, sends them in one string and remembers how many there are. Erase and the next Draw
 * both rely on that count to find the top of the block, so it has to match what is on the screen.
 */
#include "LiveStatus.h"

#include <algorithm>
#include <unistd.h>

namespace quenlo::cli {

namespace {

// "1m12s": how long ago, to the second, in two units at most.
std::string AgeText(std::chrono::steady_clock::duration age) {
    const auto seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(age).count());
    const auto unit = [](long long value, const char* name) {
        return std::to_string(value) + name;
    };
    if (seconds < 60)
        return unit(seconds, "s");
    // Smaller units are dropped and a second unit of zero is left out: 3725 seconds give "1h2m",
    // and 3600 give "1h".
    if (seconds < 3600)
        return unit(seconds / 60, "m") + (seconds % 60 ? unit(seconds % 60, "s") : "");
    if (seconds < 86400)
        return unit(seconds / 3600, "h") + (seconds / 60 % 60 ? unit(seconds / 60 % 60, "m") : "");
    return unit(seconds / 86400, "d") + (seconds / 3600 % 24 ? unit(seconds / 3600 % 24, "h") : "");
}

// "last 24.9, 1m12s ago", or "no sample yet".
std::string LastSampleText(const ModuleStatistics& module, LiveStatus::Time now) {
    if (!module.lastSampleAt)
        return "no sample yet";
    return "last " + module.lastValue + ", " + AgeText(now - *module.lastSampleAt) + " ago";
}

std::string ModuleLine(const ModuleStatistics& module, LiveStatus::Time now) {
    // The age is counted to the caller's now, so it grows from one drawing to the next while the
    // module stays down.
    if (module.downReason)
        return module.module + "  down: " + *module.downReason + "  " +
               LastSampleText(module, now) + "  " + CountsText(module);
    return module.module + "  last " + (module.lastValue.empty() ? "-" : module.lastValue) +
           "  min/mean/max " + TemperatureRange(module) + "  " + CountsText(module);
}

std::string TotalsLine(const std::vector<ModuleStatistics>& modules) {
    ModuleStatistics totals;
    std::size_t answered = 0;
    std::size_t down = 0;
    for (const auto& module : modules) {
        totals.samples += module.samples;
        totals.failed += module.failed;
        totals.missed += module.missed;
        // Sums and counts are added up rather than the modules' means, so each temperature weighs
        // the same: one module with a single 20.0 and another with three adding up to 90.0 give a
        // mean of 27.5, not 25.0.
        if (module.temperatures > 0) {
            totals.minimum = std::min(totals.minimum, module.minimum);
            totals.maximum = std::max(totals.maximum, module.maximum);
            totals.sum += module.sum;
            totals.temperatures += module.temperatures;
        }
        if (module.lastSampleAt)
            ++answered;
        if (module.downReason)
            ++down;
    }
    return std::to_string(modules.size()) + " modules, " + std::to_string(answered) +
           " answered, " + std::to_string(down) + " down  min/mean/max " +
           TemperatureRange(totals) + "  " + CountsText(totals);
}

} // namespace

void LiveStatus::Update(const std::vector<ModuleStatistics>& modules) {
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // After Erase the count is 0, so the block comes back at the next call without waiting for the
    // interval.
    if (drawnLines_ > 0 && now - lastDrawn_ < RedrawInterval)
        return;
    Draw(modules, now);
}

void LiveStatus::Draw(const std::vector<ModuleStatistics>& modules, Time now) {
    if (!enabled_)
        return;
    std::string screen;
    // Back to the first drawn line; each line is cleared as it is rewritten.
    if (drawnLines_ > 0)
        screen += "\r\x1b[" + std::to_string(drawnLines_) + "A";
    // Beyond the limit the block shrinks to one line: 20 modules take 20 lines, 21 take a single
    // line of totals.
    std::vector<std::string> lines;
    if (modules.size() <= MaxModuleLines) {
        for (const auto& module : modules)
            lines.push_back(ModuleLine(module, now));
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
    // Each line ended with a line feed, which leaves the cursor just below the block; moving up by
    // this count therefore lands on its first line.
    drawnLines_ = lines.size();
    lastDrawn_ = now;
}

void LiveStatus::Erase() {
    if (!enabled_ || drawnLines_ == 0)
        return;
    // Up to the first drawn line, then everything from the cursor to the end of the screen is
    // cleared. Setting the count to 0 keeps a second call from moving up over other output.
    Emit("\r\x1b[" + std::to_string(drawnLines_) + "A\x1b[J");
    drawnLines_ = 0;
}

void LiveStatus::Emit(const std::string& bytes) const {
    for (std::size_t written = 0; written < bytes.size();) {
        // A write may take only part of the bytes; the loop goes on from where it stopped.
        const ssize_t done = write(fd_, bytes.data() + written, bytes.size() - written);
        if (done <= 0)
            return; // a status that cannot be shown is no reason to stop logging
        written += static_cast<std::size_t>(done);
    }
}

} // namespace quenlo::cli
