#include "WatchEngine.h"

#include "ReplyTemperature.h"
#include "TextEncoding.h"

#include <algorithm>

namespace quenlo::cli {

namespace {

const char* const MissedBusy = "missed: the previous exchange is still running";
const char* const MissedConnecting = "missed: the connection attempt is still running";
const char* const MissedWaiting = "missed: waiting to reconnect";
const char* const StoppedBeforeReply = "stopped before the reply";
const char* const TemperatureRequest = "Temp=?";

constexpr auto LongestReconnectDelay = std::chrono::seconds(30);

} // namespace

using quenlo::engine::Clock;
using quenlo::engine::ModuleState;
using quenlo::engine::Outcome;
using quenlo::engine::Windows1252ToShownUtf8;

WatchEngine::WatchEngine(const CliOptions& options, RowOutput& output, LiveStatus& status,
                         std::ostream* transcript)
    : options_(options), every_(std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(options.watch.everySeconds))),
      output_(output), status_(status), pool_({std::chrono::milliseconds(options.connectTimeoutMs),
                                               std::chrono::milliseconds(options.readTimeoutMs)},
                                              {every_, LongestReconnectDelay}) {
    modules_.reserve(options.modules.size());
    for (const auto& address : options.modules) {
        modules_.push_back({pool_.Add(address), Transcript(transcript, address.Label()), {}, {}});
        statistics_.push_back({});
        statistics_.back().module = address.Label();
    }
    // Ids are handed out in order, so a module's id is its index.
    pool_.OnGreeting([this](quenlo::engine::ModuleId id, const std::string& line) {
        modules_[id].transcript.Received(line);
    });
    pool_.OnIdleFailure([this](quenlo::engine::ModuleId id, const std::string& error) {
        modules_[id].heldError = error;
    });
}

void WatchEngine::Run(int stopFd) {
    if (stopFd >= 0)
        pool_.WatchReadable(stopFd, [this] { stopped_ = true; });
    // The connections are made before the first tick, so that tick 0 measures the modules
    // rather than the connecting; the connect time-out bounds the wait.
    for (const auto& module : modules_)
        pool_.Connect(module.id);
    const auto settled = Clock::now() + std::chrono::milliseconds(options_.connectTimeoutMs);
    while (!stopped_ && AnyConnecting() && Clock::now() < settled)
        pool_.RunOnce(settled);

    start_ = Clock::now();
    wallStart_ = std::chrono::system_clock::now();
    while (!stopped_) {
        if (TicksLeft() && Clock::now() >= TickTime(nextTick_)) {
            Tick(nextTick_++);
            continue;
        }
        if (!TicksLeft() && !AnyRowOwed())
            break;
        pool_.RunOnce(TicksLeft() ? TickTime(nextTick_) : Clock::time_point::max());
        status_.Update(statistics_);
    }
    for (std::size_t index = 0; index < modules_.size(); ++index) {
        if (const auto tick = modules_[index].owedTick) {
            modules_[index].owedTick.reset(); // the removal's own outcome is not a row
            WriteTickRow(index, *tick, StoppedBeforeReply, false);
            pool_.Remove(modules_[index].id);
        }
    }
    status_.Erase();
}

bool WatchEngine::TicksLeft() const {
    const auto& watch = options_.watch;
    if (watch.count && nextTick_ >= *watch.count)
        return false;
    return !watch.durationSeconds ||
           static_cast<double>(nextTick_) * watch.everySeconds < *watch.durationSeconds;
}

Clock::time_point WatchEngine::TickTime(long tick) const {
    return start_ + every_ * tick;
}

bool WatchEngine::AnyRowOwed() const {
    return std::any_of(modules_.begin(), modules_.end(),
                       [](const Module& module) { return module.owedTick.has_value(); });
}

bool WatchEngine::AnyConnecting() const {
    return std::any_of(modules_.begin(), modules_.end(), [this](const Module& module) {
        return pool_.State(module.id) == ModuleState::Connecting;
    });
}

void WatchEngine::Tick(long tick) {
    for (std::size_t index = 0; index < modules_.size(); ++index) {
        Module& module = modules_[index];
        const ModuleState state = pool_.State(module.id);
        if (module.owedTick) {
            WriteTickRow(index, tick,
                         state == ModuleState::Exchanging ? MissedBusy : MissedConnecting, false);
        } else if (module.heldError) {
            WriteTickRow(index, tick, *module.heldError, true);
            module.heldError.reset();
        } else if (state == ModuleState::BackingOff && pool_.RetryAt(module.id) > TickTime(tick)) {
            WriteTickRow(index, tick, MissedWaiting, false);
        } else {
            Sample(index, tick);
        }
    }
}

void WatchEngine::Sample(std::size_t index, long tick) {
    Module& module = modules_[index];
    module.owedTick = tick;
    quenlo::engine::RequestOptions request;
    request.issuedAt = TickTime(tick); // reconnect delays count in ticks
    pool_.Request(
        module.id, TemperatureRequest,
        [this, index, tick](const Outcome& outcome) { OnOutcome(index, tick, outcome); }, request);
}

void WatchEngine::OnOutcome(std::size_t index, long tick, const Outcome& outcome) {
    Module& module = modules_[index];
    if (module.owedTick != tick)
        return; // already told by the stop
    module.owedTick.reset();
    ModuleStatistics& statistics = statistics_[index];
    if (outcome.sent) {
        module.transcript.Sent(TemperatureRequest);
        lateness_.Add(outcome.sentAt - TickTime(tick));
    }
    if (!outcome.Succeeded()) {
        if (outcome.sent) {
            output_.Write({outcome.sentWallTime, statistics.module, std::nullopt, std::nullopt,
                           outcome.error});
            ++statistics.lost;
        } else {
            WriteTickRow(index, tick, outcome.error, true);
        }
        return;
    }
    const std::string& line = *outcome.reply;
    module.transcript.Received(line);
    const auto rtt = outcome.ExchangeDuration();
    const double rttMs = std::chrono::duration<double, std::milli>(rtt).count();
    output_.Write({outcome.sentWallTime, statistics.module, line, rttMs, std::nullopt});
    ++statistics.samples;
    statistics.lastValue = Windows1252ToShownUtf8(line);
    statistics.rtt.Add(rtt);
    if (const auto temperature = quenlo::engine::ParseTemperature(line))
        statistics.AddTemperature(*temperature);
}

void WatchEngine::WriteTickRow(std::size_t index, long tick, const std::string& error, bool lost) {
    const auto time =
        wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(every_ * tick);
    output_.Write({time, statistics_[index].module, std::nullopt, std::nullopt, error});
    ModuleStatistics& statistics = statistics_[index];
    ++(lost ? statistics.lost : statistics.missed);
}

} // namespace quenlo::cli
