#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Turns until the condition holds, 5 s at most: the gateway's tests wait on what it does, never
// for a fixed time.
inline bool Eventually(const std::function<bool()>& condition) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}
