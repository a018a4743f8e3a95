#pragma once

#include "WatchLogFormat.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Watch logs written the way `quenlo-cli watch --csv` writes them, for the tests, the benchmark
// and a picture to look at.

inline constexpr std::string_view WatchHeaderLine = quenlo::watchlog::HeaderLine;

// One row; no temperature and an error text (Windows-1252, as the module link has it) for a loss.
void AppendWatchRow(std::string& log, std::int64_t timeMs, std::string_view module,
                    std::optional<double> temperature, std::string_view error = {});

// A log of `ticks` rows per module, one tick every stepMs from startMs. A tick where error()
// returns a text is a loss for that module, otherwise temperature() is its temperature.
struct SyntheticWatchLog {
    std::vector<std::string> modules;
    std::int64_t startMs = 0;
    std::int64_t stepMs = 1000;
    std::int64_t ticks = 0;
    std::function<double(std::size_t module, std::int64_t tick)> temperature;
    std::function<std::string(std::size_t module, std::int64_t tick)> error;

    // The rows only, from tick `from` to tick `to` (excluded).
    std::string Rows(std::int64_t from, std::int64_t to) const;
    // Header and every row.
    std::string Text() const;
};

// Several modules over a few hours: slow drifts, noise, a module that drops out for a while,
// scattered time-outs.
SyntheticWatchLog SiteLog(std::int64_t ticks, std::size_t modules, std::int64_t stepMs);

// 2026-12-15T10:00:00Z
inline constexpr std::int64_t FixtureStartMs = 1797328800000;
