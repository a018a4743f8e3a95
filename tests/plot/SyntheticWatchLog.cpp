/*
 * Builds a watch log as one string of CSV text, either from a caller's own functions or from the
 * ready-made site that SiteLog describes. Text puts the header line before the rows of the whole
 * range, and Rows walks the ticks and asks the two functions what each module gives at each one.
 * AppendWatchRow then turns the answer into a line. Nothing here reads a clock or a random source,
 * so the same arguments give the same values on each run.
 */
#include "SyntheticWatchLog.h"
#include "RowFormats.h"

#include <cmath>
#include <cstdio>

// Written by the watch's own CSV writer, so the fixture is what the watch writes.
void AppendWatchRow(std::string& log, std::int64_t timeMs, std::string_view module,
                    std::optional<double> temperature, std::string_view error) {
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(timeMs));
    // The temperature decides the kind of row: when there is one, the error text is ignored.
    if (temperature) {
        char number[32];
        // One decimal is all that survives in the log, so a reader gets 20.9 back for 20.94.
        std::snprintf(number, sizeof number, "%.1f", *temperature);
        log += quenlo::cli::CsvLine(quenlo::cli::ReplyRow(time, std::string(module), number,
                                                          std::chrono::microseconds(1800)));
    } else {
        log += quenlo::cli::CsvLine(quenlo::cli::ErrorRow(time, std::string(module), error));
    }
}

// Rows go tick by tick, with the modules in list order inside a tick, so times never go backwards
// when stepMs is positive. There is no header, so the result can be appended to a log that has
// one.
std::string SyntheticWatchLog::Rows(std::int64_t from, std::int64_t to) const {
    std::string rows;
    // Room for about 60 bytes a row, a guess that only spares reallocations; longer rows still
    // fit.
    rows.reserve(static_cast<std::size_t>((to - from) * 60) * modules.size());
    for (std::int64_t tick = from; tick < to; ++tick) {
        for (std::size_t m = 0; m < modules.size(); ++m) {
            // An unset error function means no losses. The temperature function has no such check
            // and must be set before a row without a loss is asked for.
            const std::string failure = error ? error(m, tick) : std::string();
            const std::int64_t time = startMs + tick * stepMs;
            if (failure.empty())
                AppendWatchRow(rows, time, modules[m], temperature(m, tick));
            else
                AppendWatchRow(rows, time, modules[m], std::nullopt, failure);
        }
    }
    return rows;
}

std::string SyntheticWatchLog::Text() const {
    return std::string(WatchHeaderLine) + Rows(0, ticks);
}

SyntheticWatchLog SiteLog(std::int64_t ticks, std::size_t modules, std::int64_t stepMs) {
    SyntheticWatchLog log;
    for (std::size_t m = 0; m < modules; ++m)
        log.modules.push_back("127.0.0.1:" + std::to_string(2000 + m));
    log.startMs = FixtureStartMs;
    log.stepMs = stepMs;
    log.ticks = ticks;
    // ticks is captured by value: changing log.ticks afterwards does not stretch the curve or move
    // the outage below.
    log.temperature = [ticks](std::size_t m, std::int64_t tick) {
        const double phase = static_cast<double>(tick) / static_cast<double>(ticks);
        // A deterministic noise (a hash of the tick), so every run draws the same picture.
        std::uint64_t hash = static_cast<std::uint64_t>(tick) * 0x9E3779B97F4A7C15u + m;
        hash = (hash ^ (hash >> 31)) * 0xBF58476D1CE4E5B9u;
        hash ^= hash >> 29;
        // The remainder runs from 0 to 999, so the noise stays between -0.15 and just under +0.15
        // degrees.
        const double noise = (static_cast<double>(hash % 1000) / 1000.0 - 0.5) * 0.3;
        return 19.0 + 1.3 * static_cast<double>(m) +
               2.5 * std::sin(6.28 * phase + static_cast<double>(m)) + 0.8 * phase + noise;
    };
    log.error = [ticks](std::size_t m, std::int64_t tick) -> std::string {
        // Both bounds are excluded: with 10800 ticks, module 1 is out from tick 4861 to tick 5939.
        if (m == 1 && tick > ticks * 45 / 100 && tick < ticks * 55 / 100)
            return "connexion refus\xE9"
                   "e";
        // 997 is prime, so each module meets this once in any 997 consecutive ticks, and the 17
        // shifts the tick from one module to the next. Module 0 meets it at tick 0.
        if ((tick * 31 + static_cast<std::int64_t>(m) * 17) % 997 == 0)
            return "d\xE9lai de lecture d\xE9pass\xE9, pas de r\xE9ponse";
        return {};
    };
    return log;
}
