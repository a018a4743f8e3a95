#pragma once

#include "CliOptions.h"
#include "EventLoop.h"
#include "LatencyHistogram.h"
#include "LiveStatus.h"
#include "ModulePool.h"
#include "ModuleStatistics.h"
#include "RowOutput.h"
#include "RowsInTimeOrder.h"
#include "Sampler.h"
#include "Transcript.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <unordered_map>
#include <vector>

namespace quenlo::cli {

// Samples Temp=? from every module at each tick, on whole multiples of --every on the wall
// clock, each module at its own offset within the --spread window (the sampler's schedule), on
// one event loop's thread, so that a slow or dead module never delays another and ten
// thousand modules cost little.
//
// Every tick of every module gives exactly one row: the sample; the error of the tick's
// exchange or connection attempt (failed); or, when the module's slot falls while its previous
// exchange or connection attempt still runs or while it waits to be reconnected, a row saying
// which (missed). A failed module is reconnected at a slot after the sampler's back-off. The rows
// are written in the order of their times (RowsInTimeOrder).
class WatchEngine {
public:
    WatchEngine(const CliOptions& options, RowOutput& output, LiveStatus& status,
                std::ostream* transcript);

    // Connects every module, then ticks until --count or --duration is reached and the last
    // exchanges have ended, or until stopFd (-1 for none) becomes readable: exchanges still
    // running then get their row at once.
    void Run(int stopFd);
    // Ends Run at its next turn as stopFd does, from within a handler (the log failed).
    void Stop();
    // Calls the handler on the loop's thread whenever fd is readable (SIGHUP's descriptor).
    void WatchReadable(int fd, std::function<void()> handler) {
        loop_.WatchReadable(fd, std::move(handler));
    }

    const std::vector<ModuleStatistics>& Statistics() const { return statistics_; }
    // How long after its module's slot (its tick plus its offset) each request was sent.
    const quenlo::engine::LatencyHistogram& Lateness() const { return lateness_; }
    // How long each reply took, over every module.
    const quenlo::engine::LatencyHistogram& RoundTrips() const { return roundTrips_; }

private:
    using Clock = quenlo::engine::Clock;
    using ModuleId = quenlo::engine::ModuleId;
    struct Module {
        ModuleStatistics& statistics;
        Transcript transcript;
        std::optional<quenlo::engine::Slot> owed; // the slot whose row is still to come
        RowsInTimeOrder::Promise promise;         // of that row, while owed
        std::optional<std::string>
            heldError; // a failure between ticks, told by the next tick's row
    };

    std::optional<long> TickCount() const;
    bool AnyRowOwed() const;
    bool AnyConnecting() const;
    void OnSlot(ModuleId id, const quenlo::engine::Slot& slot);
    void Sample(ModuleId id, Module& module, const quenlo::engine::Slot& slot);
    void OnOutcome(ModuleId id, const quenlo::engine::Slot& slot,
                   const quenlo::engine::Outcome& outcome);
    // A row without an exchange: its time is the module's slot.
    void WriteSlotRow(Module& module, const quenlo::engine::Slot& slot, const std::string& error);
    // Counts the row in the module's statistics, and holds it for its turn in the log.
    void WriteRow(Module& module, WrittenRow row);

    const CliOptions options_;
    const Clock::duration every_;
    RowsInTimeOrder rows_;
    LiveStatus& status_;
    quenlo::engine::EventLoop loop_;
    quenlo::engine::HostResolver resolver_{loop_};
    quenlo::engine::ModulePool pool_;
    quenlo::engine::Sampler sampler_;
    std::vector<ModuleStatistics> statistics_; // in the order of the command line
    std::vector<ModuleId> ids_;                // the same order
    std::unordered_map<ModuleId, Module> modules_;
    quenlo::engine::LatencyHistogram lateness_;
    quenlo::engine::LatencyHistogram roundTrips_;
    bool stopped_ = false;
};

} // namespace quenlo::cli
