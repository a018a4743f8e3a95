#include "Sampler.h"

#include <algorithm>

namespace quenlo::engine {

// The spread is held within the interval so that no slot falls after the next tick: HandDue stops
// at the first slot still to come and relies on slot times that never go back.
Sampler::Sampler(EventLoop& loop, const ModulePool& pool, Clock::duration interval,
                 Clock::duration spread, SlotHandler onSlot)
    : loop_(loop), pool_(pool), interval_(interval),
      spread_(std::clamp(spread, Clock::duration{}, interval)), onSlot_(std::move(onSlot)) {}

// The timer's callback holds this, so it is cancelled before the members go.
Sampler::~Sampler() {
    Stop();
}

void Sampler::Add(ModuleId module, const ModuleAddress& address) {
    modules_.insert_or_assign(module, Module{OffsetOf(address.Label(), spread_), nextSerial_++});
    if (started_) {
        reorder_ = true;
        // Nothing was scheduled: the new module starts at the next tick from now.
        if (byOffset_.empty()) {
            Order();
            const auto now = Clock::now();
            tick_ = now < firstTick_ ? 0 : (now - firstTick_) / interval_ + 1;
            cursor_ = 0;
            Arm();
        }
    }
}

void Sampler::Remove(ModuleId module) {
    if (modules_.erase(module) > 0)
        reorder_ = true;
}

// The tick's slot order: by offset, then in the order the modules were added.
void Sampler::Order() {
    byOffset_.clear();
    for (const auto& [id, module] : modules_)
        byOffset_.push_back({id, module.offset, module.serial});
    std::sort(byOffset_.begin(), byOffset_.end(), [](const Scheduled& a, const Scheduled& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.serial < b.serial;
    });
    reorder_ = false;
}

void Sampler::Start(std::optional<long> ticks) {
    ticks_ = ticks;
    Order();
    const auto wallNow = std::chrono::system_clock::now();
    const auto steadyNow = Clock::now();
    const auto sinceEpoch = std::chrono::duration_cast<Clock::duration>(wallNow.time_since_epoch());
    // At 1003 s since the epoch and an interval of 10 s, this is 10 - 3 = 7 s. Exactly on a
    // multiple it is a whole interval, never 0.
    const Clock::duration untilTick = interval_ - sinceEpoch % interval_;
    firstTick_ = steadyNow + untilTick;
    wallFirstTick_ =
        wallNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(untilTick);
    tick_ = 0;
    cursor_ = 0;
    started_ = true;
    Arm();
}

void Sampler::Stop() {
    if (timer_)
        loop_.Cancel(*timer_);
    timer_.reset();
    started_ = false;
}

// Also true with no module left, whatever ticks_ says. Arm and HandDue index byOffset_ only after
// this returned false.
bool Sampler::Done() const {
    return byOffset_.empty() || (ticks_ && tick_ >= *ticks_);
}

Clock::time_point Sampler::TickTime(long tick) const {
    return firstTick_ + interval_ * tick;
}

// One timer at a time, at the next slot due: every slot due by then is handed out at its expiry.
void Sampler::Arm() {
    timer_.reset();
    if (!started_ || Done())
        return;
    const Clock::time_point next = TickTime(tick_) + byOffset_[cursor_].offset;
    timer_ = loop_.At(next, [this] {
        timer_.reset();
        HandDue();
        Arm();
    });
}

void Sampler::HandDue() {
    const auto now = Clock::now();
    while (started_ && !Done()) {
        const Scheduled scheduled = byOffset_[cursor_];
        Slot slot;
        slot.tick = tick_;
        slot.tickTime = TickTime(tick_);
        slot.time = slot.tickTime + scheduled.offset;
        if (slot.time > now)
            return;
        slot.wallTime =
            wallFirstTick_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 interval_ * tick_ + scheduled.offset);
        // The handler may add or remove modules: their slots change from the next tick on.
        const bool live = Live(scheduled);
        if (live)
            slot.state = StateAt(scheduled.id, slot.time);
        if (++cursor_ == byOffset_.size()) {
            cursor_ = 0;
            ++tick_;
            if (reorder_)
                Order();
        }
        if (live)
            onSlot_(scheduled.id, slot);
    }
}

// Still the module that was scheduled: not removed, its id not given to another since.
bool Sampler::Live(const Scheduled& scheduled) const {
    const auto found = modules_.find(scheduled.id);
    return found != modules_.end() && found->second.serial == scheduled.serial;
}

SlotState Sampler::StateAt(ModuleId module, Clock::time_point slotTime) const {
    const ModuleState state = pool_.State(module);
    if (pool_.Pending(module) > 0)
        return state == ModuleState::Exchanging ? SlotState::Busy : SlotState::Connecting;
    if (state == ModuleState::BackingOff && pool_.RetryAt(module) > slotTime)
        return SlotState::Waiting;
    return SlotState::Due;
}

} // namespace quenlo::engine
