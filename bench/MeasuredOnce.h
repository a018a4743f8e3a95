#pragma once

#include <benchmark/benchmark.h>

// A measure that takes a whole run (processes, a thousand modules) is taken once, on the first
// call of `measure`, which keeps it: the benchmark's loop asks for it and its figures become the
// counters.
template <typename Measure>
decltype(auto) MeasuredOnce(benchmark::State& state, Measure&& measure) {
    for (auto _ : state)
        benchmark::DoNotOptimize(measure());
    return measure();
}
