#include "WatchEngine.h"

#include "ModuleOptions.h"
#include "ModuleWords.h"
#include "WatchLogFormat.h"

#include <algorithm>
#include <cmath>

namespace quenlo::cli {

namespace {

using watchlog::MissedPrefix;
const std::string MissedBusy = std::string(MissedPrefix) + "the previous exchange is still running";
const std::string MissedConnecting =
    std::string(MissedPrefix) + "the connection attempt is still running";
const std::string MissedWaiting = std::string(MissedPrefix) + "waiting to reconnect";
const std::string StoppedBeforeReply = std::string(MissedPrefix) + "stopped before the reply";
constexpr auto TurnQuantum = std::chrono::milliseconds(1);

} // namespace

using quenlo::engine::Clock;
using quenlo::engine::ModuleState;
using quenlo::engine::Outcome;
using quenlo::engine::Sampler;
using quenlo::engine::Slot;
using quenlo::engine::SlotState;
using WallTime = std::chrono::system_clock::time_point;

WatchEngine::WatchEngine(const CliOptions& options, RowOutput& output, LiveStatus& status,
                         std::ostream* transcript)
    : options_(options), every_(command_line::ScheduleInterval(options.watch.everySeconds)),
      rows_(output), status_(status),
      pool_(loop_, resolver_, options.limits, Sampler::Backoff(every_)),
      sampler_(loop_, pool_, every_,
               command_line::ScheduleSpread(options.watch.spreadSeconds, every_),
               [this](ModuleId id, const Slot& slot) { OnSlot(id, slot); }) {
    // Sized once: each module holds its statistics.
    statistics_.resize(options.modules.size());
    for (std::size_t i = 0; i < options.modules.size(); ++i) {
        const auto& address = options.modules[i];
        const ModuleId id = pool_.Add(address);
        sampler_.Add(id, address);
        ids_.push_back(id);
        statistics_[i].module = address.Label();
        modules_.emplace(
            id, Module{statistics_[i], Transcript(transcript, address.Label()), {}, {}, {}});
    }
    // A fleet's replies come spread over the window: one wake-up a millisecond takes them in
    // batches, as a burst's would be, for a millisecond more at most on a round trip.
    loop_.PaceTurns(TurnQuantum);
    pool_.OnGreeting([this](ModuleId id, const std::string& line) {
        modules_.at(id).transcript.Received(line);
    });
    pool_.OnIdleFailure(
        [this](ModuleId id, const LinkFailure& error) { modules_.at(id).heldError = error.text; });
}

void WatchEngine::Run(int stopFd) {
    if (stopFd >= 0)
        loop_.WatchReadable(stopFd, [this] { Stop(); });
    // The connections are made before the first tick, so that tick 0 measures the modules
    // rather than the connecting; the connect time-out bounds the wait.
    for (const ModuleId id : ids_)
        pool_.Connect(id);
    const auto settled = Clock::now() + options_.limits.connectTimeout;
    while (!stopped_ && AnyConnecting() && Clock::now() < settled)
        loop_.RunOnce(settled);

    sampler_.Start(TickCount());
    while (!stopped_ && (!sampler_.Done() || AnyRowOwed())) {
        loop_.RunOnce();
        status_.Update(statistics_);
    }
    sampler_.Stop();
    for (const ModuleId id : ids_) {
        Module& module = modules_.at(id);
        if (const auto slot = module.owed) {
            module.owed.reset(); // the removal's own outcome is not a row
            WriteSlotRow(module, *slot, StoppedBeforeReply);
            rows_.Settle(module.promise);
            pool_.Remove(id);
        }
    }
    rows_.Flush();
    status_.Erase();
}

// Only sets a flag, because it is called from inside callbacks, including a failed write in the
// middle of OnOutcome. The callback runs to its end, and Run's loops see the flag on their next
// test.
void WatchEngine::Stop() {
    stopped_ = true;
}

// The ticks k with k x every within --duration, and no more than --count.
std::optional<long> WatchEngine::TickCount() const {
    // The duration excludes its own end: every 2 s for 5 s gives 3 ticks, at 0, 2 and 4 s, and for
    // 4 s only 2, at 0 and 2 s. With both limits the smaller count wins; with neither the result
    // is empty.
    const auto& watch = options_.watch;
    std::optional<long> ticks = watch.count;
    if (watch.durationSeconds) {
        const double every = watch.everySeconds;
        const double duration = *watch.durationSeconds;
        // The cap keeps the cast within a 64-bit long when the duration is huge or the interval
        // tiny.
        auto byDuration = static_cast<long>(std::min(std::ceil(duration / every), 9e18));
        // The division may be rounded, so the count is corrected against the products. A quotient
        // a hair above 3 would give 4 ticks; if tick 3 falls at or after the duration, it is taken
        // off again. The second loop corrects the opposite case.
        while (byDuration > 0 && static_cast<double>(byDuration - 1) * every >= duration)
            --byDuration;
        while (static_cast<double>(byDuration) * every < duration)
            ++byDuration;
        ticks = ticks ? std::min(*ticks, byDuration) : byDuration;
    }
    return ticks;
}

bool WatchEngine::AnyRowOwed() const {
    return std::any_of(modules_.begin(), modules_.end(),
                       [](const auto& entry) { return entry.second.owed.has_value(); });
}

bool WatchEngine::AnyConnecting() const {
    return std::any_of(ids_.begin(), ids_.end(),
                       [this](ModuleId id) { return pool_.State(id) == ModuleState::Connecting; });
}

namespace {

// The earliest time a row of this slot can have: the slot's, or the moment its request leaves,
// which is no earlier than now.
WallTime EarliestRowTime(const Slot& slot) {
    return std::min(slot.wallTime, std::chrono::system_clock::now());
}

} // namespace

void WatchEngine::OnSlot(ModuleId id, const Slot& slot) {
    // The slots come in the order of their times: no later slot gives an earlier row.
    rows_.Advance(EarliestRowTime(slot));
    Module& module = modules_.at(id);
    if (slot.state == SlotState::Busy)
        return WriteSlotRow(module, slot, MissedBusy);
    if (slot.state == SlotState::Connecting)
        return WriteSlotRow(module, slot, MissedConnecting);
    // A failure between two slots is the row of the next one, before any wait it caused.
    if (module.heldError) {
        WriteSlotRow(module, slot, *module.heldError);
        module.heldError.reset();
        return;
    }
    if (slot.state == SlotState::Waiting)
        return WriteSlotRow(module, slot, MissedWaiting);
    Sample(id, module, slot);
}

void WatchEngine::Sample(ModuleId id, Module& module, const Slot& slot) {
    module.owed = slot;
    module.promise = rows_.Expect(EarliestRowTime(slot));
    quenlo::engine::RequestOptions request;
    request.issuedAt = slot.time; // reconnect delays count in slots
    pool_.Request(
        id, ModuleWords::TemperatureQuery,
        [this, id, slot](const Outcome& outcome) { OnOutcome(id, slot, outcome); }, request);
}

void WatchEngine::OnOutcome(ModuleId id, const Slot& slot, const Outcome& outcome) {
    Module& module = modules_.at(id);
    if (!module.owed || module.owed->tick != slot.tick)
        return; // already told by the stop
    module.owed.reset();
    // The row is held before the promise goes, so that it leaves in its turn.
    struct Settle {
        RowsInTimeOrder& rows;
        RowsInTimeOrder::Promise promise;
        ~Settle() { rows.Settle(promise); }
    } settle{rows_, module.promise};
    ModuleStatistics& statistics = module.statistics;
    if (outcome.sent) {
        module.transcript.Sent(ModuleWords::TemperatureQuery);
        lateness_.Add(outcome.sentAt - slot.time);
    }
    if (!outcome.Succeeded()) {
        if (outcome.sent)
            WriteRow(module, ErrorRow(outcome.sentWallTime, statistics.module, outcome.error.text));
        else
            WriteSlotRow(module, slot, outcome.error.text);
        return;
    }
    const std::string& line = *outcome.reply;
    module.transcript.Received(line);
    const auto rtt = outcome.ExchangeDuration();
    WrittenRow row = ReplyRow(outcome.sentWallTime, statistics.module, line, rtt);
    statistics.lastValue = row.reply->shown;
    statistics.rtt.Add(rtt);
    roundTrips_.Add(rtt);
    if (row.reply->celsius)
        statistics.AddTemperature(*row.reply->celsius);
    WriteRow(module, std::move(row));
}

void WatchEngine::WriteSlotRow(Module& module, const Slot& slot, const std::string& error) {
    WriteRow(module, ErrorRow(slot.wallTime, module.statistics.module, error));
}

void WatchEngine::WriteRow(Module& module, WrittenRow row) {
    module.statistics.Count(watchlog::KindOfRow(row.error), row.error);
    rows_.Add(std::move(row));
}

} // namespace quenlo::cli
