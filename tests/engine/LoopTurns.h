#pragma once

#include "EventLoop.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>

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

// Waits until the thread is blocked in an epoll wait, as the kernel shows its system call, so that
// what another thread does next meets a loop that really waits; false once the bound passes.
inline bool WaitUntilWaitingForEvents(pid_t thread,
                                      Clock::duration bound = std::chrono::seconds(5)) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
        long number = -1;
        std::ifstream(path) >> number;
        if (number == SYS_epoll_wait || number == SYS_epoll_pwait
#ifdef SYS_epoll_pwait2
            || number == SYS_epoll_pwait2
#endif
        )
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace quenlo::engine::testing
