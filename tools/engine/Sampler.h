#pragma once

#include "EventLoop.h"
#include "ModuleAddress.h"
#include "ModulePool.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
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
//
// Modules are known by their pool's ids: the program that adds a module to the pool adds it here
// under the same id, and removes it from both. Every call on the loop's thread.
class Sampler {
public:
    // module: the id the module was added under. Runs on the loop's thread.
    using SlotHandler = std::function<void(ModuleId module, const Slot& slot)>;

    // The loop and the pool outlive the sampler.
    Sampler(EventLoop& loop, const ModulePool& pool, Clock::duration interval,
            Clock::duration spread, SlotHandler onSlot);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Samples the module from now on, at the offset its address gives. An id removed may be
    // added again (the pool reuses them): it is a new module then. Added after Start, a module
    // has its first slot at the next tick.
    void Add(ModuleId module, const ModuleAddress& address);
    // No slot of the module is handed out from now on, and nothing of it is kept; an id not in
    // the sampler is ignored.
    void Remove(ModuleId module);
    // The first tick is the next whole multiple of the interval on the wall clock; nullopt
    // ticks on for ever.
    void Start(std::optional<long> ticks = std::nullopt);
    void Stop();
    // Every slot of every tick asked for has been handed out.
    bool Done() const;
    // The module's offset within each tick; the module must be in the sampler.
    Clock::duration Offset(ModuleId module) const { return modules_.at(module).offset; }
    std::size_t Size() const { return modules_.size(); } // the modules added and not removed

    // Half the interval, at most 30 s.
    static Clock::duration DefaultSpread(Clock::duration interval);
    // A failed module is tried again after one interval, doubling up to 30 s.
    static BackoffPolicy Backoff(Clock::duration interval);
    // The offset within a window of this width of the module named "host:port": FNV-1a of the
    // name, the same for every program on every machine (std::hash is not).
    static Clock::duration OffsetOf(const std::string& label, Clock::duration spread);

private:
    struct Module {
        Clock::duration offset;
        std::uint64_t serial; // in the order of Add: the order of slots at the same offset
    };
    // A module's place in a tick; a module removed since, or an id added again, is passed over.
    struct Scheduled {
        ModuleId id;
        Clock::duration offset;
        std::uint64_t serial;
    };

    Clock::time_point TickTime(long tick) const;
    void Order();
    void HandDue();
    void Arm();
    bool Live(const Scheduled& scheduled) const;
    SlotState StateAt(ModuleId module, Clock::time_point slotTime) const;

    EventLoop& loop_;
    const ModulePool& pool_;
    const Clock::duration interval_;
    const Clock::duration spread_;
    SlotHandler onSlot_;
    std::unordered_map<ModuleId, Module> modules_;
    std::uint64_t nextSerial_ = 0;
    std::vector<Scheduled> byOffset_; // the modules in slot order within a tick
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
