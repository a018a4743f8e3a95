#pragma once

#include "CliOptions.h"
#include "FileDescriptor.h"
#include "LiveStatus.h"
#include "ModuleStatistics.h"
#include "RowOutput.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

// Samples Temp=? from every module at ticks start + k x every, on one thread: one epoll loop over
// non-blocking sessions, with the connect and read time-outs and the reconnect delays as timers,
// so that a slow or dead module never delays another and a thousand modules cost little.
//
// Every tick of every module gives exactly one row: the sample; the error of the tick's
// exchange or connection attempt (lost); or, when the tick falls while the module's previous
// exchange or connection attempt still runs or while it waits to be reconnected, a row saying
// which (missed). A failed module is reconnected at a tick after a delay of one interval,
// doubling at each further failure up to 30 s.
class WatchEngine {
public:
    WatchEngine(const CliOptions& options, quenlo::cli::RowOutput& output, LiveStatus& status,
                std::ostream* transcript);
    ~WatchEngine();
    WatchEngine(const WatchEngine&) = delete;
    WatchEngine& operator=(const WatchEngine&) = delete;

    // Connects every module, then ticks until --count or --duration is reached and the last
    // exchanges have ended, or until stopFd (-1 for none) becomes readable: exchanges still
    // running then get their row at once.
    void Run(int stopFd);

    const std::vector<ModuleStatistics>& Statistics() const { return statistics_; }
    // How long after its tick each request was sent, in milliseconds.
    const std::vector<double>& LatenessMs() const { return latenessMs_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Module;
    struct Timer;

    bool TicksLeft() const;
    Clock::time_point TickTime(long tick) const;
    bool AnyRowOwed() const;
    bool AnyAttemptRunning() const;
    void Poll(Clock::time_point until);
    void Tick(long tick);
    void StartAttempt(Module& module);
    void SendRequest(Module& module);
    void OnReady(Module& module, std::uint32_t events);
    void OnLine(Module& module, bool wasGreeting, const std::string& line);
    void Fail(Module& module, const std::string& error);
    void ScheduleReconnect(Module& module, long failedTick);
    void ExpireTimers();
    void SetDeadline(Module& module, Clock::time_point deadline);
    void ClearDeadline(Module& module);
    void UpdateWatch(Module& module);
    void WriteTickRow(Module& module, long tick, const std::string& error, bool lost);

    const CliOptions options_;
    const Clock::duration every_;
    quenlo::cli::RowOutput& output_;
    LiveStatus& status_;
    std::ostream* transcript_;
    FileDescriptor epoll_;
    std::vector<std::unique_ptr<Module>> modules_;
    std::vector<ModuleStatistics> statistics_;
    std::vector<Timer> timers_; // a min-heap on the time; stale entries are skipped
    std::vector<double> latenessMs_;
    Clock::time_point start_;
    std::chrono::system_clock::time_point wallStart_;
    long nextTick_ = 0;
    bool stopped_ = false;
};
