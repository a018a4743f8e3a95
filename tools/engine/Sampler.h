#pragma once

#include "EventLoop.h"
#include "ModuleAddress.h"
#include "ModulePool.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::engine {

// What a module is doing when its slot comes.
enum class SlotState {
    Due,        // free: the front sends its sample now
    Busy,       // its previous exchange still runs
    Connecting, // its previous request still waits for a connection and its greeting
    Waiting,    // it waits to be reconnected past this slot
};

// One module at one tick.
struct Slot {
    long tick = 0;              // numbered from the first tick, 0
    Clock::time_point tickTime; // the tick, a whole multiple of the interval on the wall clock
    Clock::time_point time;     // the module's own moment: the tick plus the module's offset
    std::chrono::system_clock::time_point wallTime; // the same moment on the wall clock
    SlotState state = SlotState::Due;
};

// The sampling schedule of every many-module program. Ticks fall on whole multiples of the
// interval on the wall clock, so that watches and bridges sample together; each module is
// sampled at a fixed offset within the tick's spread window, derived from its address alone, so
// that it is the same in every program and run and a fleet is not asked all at once. The slots
// due are handed out in batches at each expiry of one timer of the loop: a fleet costs a wake-up
// per batch, not a timer per module.
class Sampler {
public:
    // module: the index Add returned. Runs on the loop's thread.
    using SlotHandler = std::function<void(std::size_t module, const Slot& slot)>;

    // The loop and the pool outlive the sampler.
    Sampler(EventLoop& loop, const ModulePool& pool, Clock::duration interval,
            Clock::duration spread, SlotHandler onSlot);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // The module's index, from 0 in the order of the calls. Added after Start, a module has its
    // first slot at the next tick.
    std::size_t Add(ModuleId id, const ModuleAddress& address);
    // No slot of the module is handed out from now on; the other indexes stay as they are.
    void Remove(std::size_t module);
    // The first tick is the next whole multiple of the interval on the wall clock; nullopt
    // ticks on for ever.
    void Start(std::optional<long> ticks = std::nullopt);
    void Stop();
    // Every slot of every tick asked for has been handed out.
    bool Done() const;
    Clock::duration Offset(std::size_t module) const { return modules_.at(module).offset; }

    // Half the interval, at most 30 s.
    static Clock::duration DefaultSpread(Clock::duration interval);
    // A failed module is tried again after one interval, doubling up to 30 s.
    static BackoffPolicy Backoff(Clock::duration interval);
    // The offset within a window of this width of the module named "host:port": FNV-1a of the
    // name, the same for every program on every machine (std::hash is not).
    static Clock::duration OffsetOf(const std::string& label, Clock::duration spread);

private:
    struct Module {
        ModuleId id;
        Clock::duration offset;
        bool removed = false;
    };

    Clock::time_point TickTime(long tick) const;
    void Order();
    void HandDue();
    void Arm();
    SlotState StateAt(const Module& module, Clock::time_point slotTime) const;

    EventLoop& loop_;
    const ModulePool& pool_;
    const Clock::duration interval_;
    const Clock::duration spread_;
    SlotHandler onSlot_;
    std::vector<Module> modules_;
    std::vector<std::size_t> byOffset_; // module indexes in slot order within a tick
    std::optional<long> ticks_;
    Clock::time_point firstTick_;
    std::chrono::system_clock::time_point wallFirstTick_;
    long tick_ = 0;          // the tick whose slots are being handed out
    std::size_t cursor_ = 0; // the next slot of that tick, in byOffset_
    std::optional<EventLoop::TimerId> timer_;
    bool started_ = false;
    bool reorder_ = false; // modules were added or removed: byOffset_ is rebuilt between ticks
};

} // namespace quenlo::engine
