#pragma once

#include "CliOptions.h"
#include "LatencyHistogram.h"
#include "LiveStatus.h"
#include "ModulePool.h"
#include "ModuleStatistics.h"
#include "RowOutput.h"
#include "Transcript.h"

#include <chrono>
#include <ostream>
#include <vector>

namespace quenlo::cli {

// Samples Temp=? from every module at ticks start + k x every, on the module pool's one thread,
// so that a slow or dead module never delays another and a thousand modules cost little.
//
// Every tick of every module gives exactly one row: the sample; the error of the tick's
// exchange or connection attempt (lost); or, when the tick falls while the module's previous
// exchange or connection attempt still runs or while it waits to be reconnected, a row saying
// which (missed). A failed module is reconnected at a tick after a delay of one interval,
// doubling at each further failure up to 30 s.
class WatchEngine {
public:
    WatchEngine(const CliOptions& options, RowOutput& output, LiveStatus& status,
                std::ostream* transcript);

    // Connects every module, then ticks until --count or --duration is reached and the last
    // exchanges have ended, or until stopFd (-1 for none) becomes readable: exchanges still
    // running then get their row at once.
    void Run(int stopFd);

    const std::vector<ModuleStatistics>& Statistics() const { return statistics_; }
    // How long after its tick each request was sent.
    const quenlo::engine::LatencyHistogram& Lateness() const { return lateness_; }

private:
    using Clock = quenlo::engine::Clock;
    struct Module {
        quenlo::engine::ModuleId id;
        Transcript transcript;
        std::optional<long> owedTick; // the tick whose row is still to come
        std::optional<std::string>
            heldError; // a failure between ticks, told by the next tick's row
    };

    bool TicksLeft() const;
    Clock::time_point TickTime(long tick) const;
    bool AnyRowOwed() const;
    bool AnyConnecting() const;
    void Tick(long tick);
    void Sample(std::size_t index, long tick);
    void OnOutcome(std::size_t index, long tick, const quenlo::engine::Outcome& outcome);
    void WriteTickRow(std::size_t index, long tick, const std::string& error, bool lost);

    const CliOptions options_;
    const Clock::duration every_;
    RowOutput& output_;
    LiveStatus& status_;
    quenlo::engine::ModulePool pool_;
    std::vector<Module> modules_;
    std::vector<ModuleStatistics> statistics_;
    quenlo::engine::LatencyHistogram lateness_;
    Clock::time_point start_;
    std::chrono::system_clock::time_point wallStart_;
    long nextTick_ = 0;
    bool stopped_ = false;
};

} // namespace quenlo::cli
