#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quenlo::engine {

using Clock = std::chrono::steady_clock;

// One thread's epoll loop: the descriptors it watches, its timers, and the work handed to it
// from other threads through a wake-up descriptor. Everything it calls runs on the thread that
// turns it. Only Post and Stop may be called from another thread.
class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    using TimerId = std::uint64_t;
    // Timers due at the same turn run in the order of their times.
    TimerId At(Clock::time_point when, std::function<void()> action);
    void Cancel(TimerId timer); // an id already run or cancelled is ignored

    // Told which of EPOLLIN, EPOLLOUT, EPOLLERR and EPOLLHUP came.
    using ReadyHandler = std::function<void(std::uint32_t events)>;
    // Watches a descriptor for reading, and for writing as well while told so; watching it again
    // replaces its handler.
    void Watch(int fd, bool writable, ReadyHandler onReady);
    void WatchReadable(int fd, std::function<void()> onReadable);
    // A watched descriptor's handler runs when it can be written to as well, until told false.
    void WatchWritable(int fd, bool writable);
    // While paused, a watched descriptor's handler is not called for reading (a front holding
    // back a client until it has room), only for writing as told and for EPOLLERR and EPOLLHUP.
    void PauseReading(int fd, bool paused);
    void Unwatch(int fd);

    // Thread-safe: runs the action on the loop's thread at its next turn.
    void Post(std::function<void()> action);
    // From the loop's thread only, without the wake-up: the action runs once the handler now
    // running returns, before the turn ends (or first thing at the next turn, when called
    // outside one), so that a handler is never called inside the call that owes it.
    void Defer(std::function<void()> action);

    // At most one wait for events per quantum (0, the default: no pacing): events that arrive
    // close together are handled in one turn, so that a fleet whose replies come spread out
    // costs a wake-up per quantum rather than one per reply. Timers keep their time; events and
    // posted actions may wait up to the quantum more.
    void PaceTurns(Clock::duration quantum);
    // One turn: waits for events until `until` or the earliest timer, handles what came and
    // every timer due.
    void RunOnce(Clock::time_point until = Clock::time_point::max());
    // Turns until Stop.
    void Run();
    void Stop(); // thread-safe
    bool Stopped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quenlo::engine
