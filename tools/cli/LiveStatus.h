#pragma once

#include "ModuleStatistics.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace quenlo::cli {

// The status a watch keeps redrawn in place on a terminal: one line per module up to
// MaxModuleLines modules, one line of totals beyond. A module whose last tick failed is down: its
// line gives the failure and the age of its last sample rather than its temperatures. Draws
// nothing when not enabled.
class LiveStatus {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::size_t MaxModuleLines = 20;
    static constexpr std::chrono::milliseconds RedrawInterval{250};

    LiveStatus(int terminalFd, bool enabled) : fd_(terminalFd), enabled_(enabled) {}

    // Redraws when the last drawing is older than RedrawInterval, or has been erased.
    void Update(const std::vector<ModuleStatistics>& modules);
    // Draws now, with the ages counted to now.
    void Draw(const std::vector<ModuleStatistics>& modules, Time now);
    // Removes the drawn lines, so that other output can take their place.
    void Erase();

private:
    void Emit(const std::string& bytes) const;

    int fd_;
    bool enabled_;
    std::size_t drawnLines_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

} // namespace quenlo::cli
