#pragma once

#include "EventLoop.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace quenlo::engine::testing {

// Turns the loop until a condition holds or the bound passes; the condition is checked at least
// once a step.
inline bool RunUntil(EventLoop& loop, const std::function<bool()>& done,
                     Clock::duration bound = std::chrono::seconds(5),
                     Clock::duration step = std::chrono::milliseconds(50)) {
    const auto until = Clock::now() + bound;
    while (!done() && Clock::now() < until)
        loop.RunOnce(std::min(until, Clock::now() + step));
    return done();
}

} // namespace quenlo::engine::testing
