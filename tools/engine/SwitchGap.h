#pragma once

#include "EventLoop.h"

#include <chrono>
#include <optional>

namespace quenlo::engine {

// The least time between two OUT4 switches of one module, for every program that switches it
// (--switch-gap): a relay must not chatter, whoever asks.
inline constexpr std::chrono::milliseconds DefaultSwitchGap{1000};
inline constexpr std::chrono::milliseconds LongestSwitchGap{3600000};

// When the next switch may go: the last one plus the gap (possibly past already), or now when
// none went yet.
inline Clock::time_point SwitchAllowedAt(const std::optional<Clock::time_point>& lastSwitch,
                                         Clock::duration gap, Clock::time_point now) {
    return lastSwitch ? *lastSwitch + gap : now;
}

} // namespace quenlo::engine
