#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// A measure and its baseline run in turn in the same loop (in alternating order, so neither
// always runs on a warm or a cold cache), each round timed on its own. The machine is shared and
// noisy, so only the ratio of the two medians is reported, with the goal it is held against:
// counters "ratio" and "goal_max" (the ratio must stay at or below it) or "goal_min".
class Interleaved {
public:
    enum class Goal { AtMost, AtLeast };

    Interleaved(std::function<void()> measured, std::function<void()> baseline)
        : measured_(std::move(measured)), baseline_(std::move(baseline)) {}

    void Run(benchmark::State& state, Goal kind, double goal) {
        std::vector<double> measured;
        std::vector<double> baseline;
        bool measuredFirst = true;
        for (auto _ : state) {
            if (measuredFirst) {
                measured.push_back(Time(measured_));
                baseline.push_back(Time(baseline_));
            } else {
                baseline.push_back(Time(baseline_));
                measured.push_back(Time(measured_));
            }
            measuredFirst = !measuredFirst;
        }
        Report(state, Median(measured) / Median(baseline), kind, goal);
        state.counters["measured_us"] = Median(measured) * 1e6;
        state.counters["baseline_us"] = Median(baseline) * 1e6;
    }

    static void Report(benchmark::State& state, double ratio, Goal kind, double goal) {
        state.counters["ratio"] = ratio;
        state.counters[kind == Goal::AtMost ? "goal_max" : "goal_min"] = goal;
    }

    static double Median(std::vector<double> values) {
        if (values.empty())
            return 0;
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    }

private:
    static double Time(const std::function<void()>& action) {
        const auto start = std::chrono::steady_clock::now();
        action();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::function<void()> measured_;
    std::function<void()> baseline_;
};
