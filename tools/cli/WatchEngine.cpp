#include "WatchEngine.h"

#include "HostAddress.h"
#include "ModuleSession.h"
#include "TIdTCPClient.h"
#include "TcpErrorTexts.h"
#include "TextEncoding.h"
#include "Transcript.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>
#include <sys/epoll.h>
#include <system_error>

namespace {

const char* const MissedBusy = "missed: the previous exchange is still running";
const char* const MissedConnecting = "missed: the connection attempt is still running";
const char* const MissedWaiting = "missed: waiting to reconnect";
const char* const StoppedBeforeReply = "stopped before the reply";
const char* const TemperatureRequest = "Temp=?";

constexpr double LongestReconnectDelaySeconds = 30.0;
constexpr std::uint64_t StopKey = ~std::uint64_t{0};
constexpr int EventsPerWait = 256;

} // namespace

struct WatchEngine::Module {
    Module(const ModuleAddress& address, std::ostream* transcriptStream)
        : label(address.Label()), session(TIdTCPClient::DefaultMaxLineLength),
          transcript(transcriptStream, label) {
        try {
            remote.sin_family = AF_INET;
            remote.sin_addr = ResolveHostAddress(address.host);
            remote.sin_port = htons(address.port);
        } catch (const std::exception& error) {
            resolveError = error.what();
        }
    }

    std::string label;
    sockaddr_in remote{};
    std::optional<std::string> resolveError; // every attempt fails with it, no new look-up
    ModuleSession session;
    Transcript transcript;
    std::size_t index = 0;

    std::optional<long> owedTick; // the tick whose row is still to come
    bool requestSent = false;
    Clock::time_point sentAt;
    std::chrono::system_clock::time_point sentWall;
    std::optional<std::string> heldError; // a failure between ticks, told by the next tick's row
    long reconnectTick = 0;
    int failures = 0;
    unsigned deadlineGeneration = 0;
    int watchedFd = -1;
    std::uint32_t watchedEvents = 0;
};

struct WatchEngine::Timer {
    Clock::time_point time;
    std::size_t module;
    unsigned generation;
    bool operator>(const Timer& other) const { return time > other.time; }
};

WatchEngine::WatchEngine(const CliOptions& options, quenlo::cli::RowOutput& output,
                         LiveStatus& status, std::ostream* transcript)
    : options_(options), every_(std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(options.watch.everySeconds))),
      output_(output), status_(status), transcript_(transcript),
      epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (!epoll_)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    for (const auto& address : options.modules) {
        modules_.push_back(std::make_unique<Module>(address, transcript_));
        modules_.back()->index = modules_.size() - 1;
        statistics_.push_back({});
        statistics_.back().module = modules_.back()->label;
    }
}

WatchEngine::~WatchEngine() = default;

void WatchEngine::Run(int stopFd) {
    if (stopFd >= 0) {
        epoll_event event{EPOLLIN, {}};
        event.data.u64 = StopKey;
        epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stopFd, &event);
    }
    // The connections are made before the first tick, so that tick 0 measures the modules
    // rather than the connecting; the connect time-out bounds the wait.
    for (auto& module : modules_)
        StartAttempt(*module);
    const auto settled = Clock::now() + std::chrono::milliseconds(options_.connectTimeoutMs);
    while (!stopped_ && AnyAttemptRunning() && Clock::now() < settled)
        Poll(settled);

    start_ = Clock::now();
    wallStart_ = std::chrono::system_clock::now();
    while (!stopped_) {
        if (TicksLeft() && Clock::now() >= TickTime(nextTick_)) {
            Tick(nextTick_++);
            continue;
        }
        if (!TicksLeft() && !AnyRowOwed())
            break;
        Poll(TicksLeft() ? TickTime(nextTick_) : Clock::time_point::max());
        status_.Update(statistics_);
    }
    for (auto& module : modules_) {
        if (module->owedTick) {
            WriteTickRow(*module, *module->owedTick, StoppedBeforeReply, false);
            module->session.Close();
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

WatchEngine::Clock::time_point WatchEngine::TickTime(long tick) const {
    return start_ + every_ * tick;
}

bool WatchEngine::AnyRowOwed() const {
    return std::any_of(modules_.begin(), modules_.end(),
                       [](const auto& module) { return module->owedTick.has_value(); });
}

bool WatchEngine::AnyAttemptRunning() const {
    return std::any_of(modules_.begin(), modules_.end(), [](const auto& module) {
        const auto phase = module->session.CurrentPhase();
        return phase == ModuleSession::Phase::Connecting ||
               phase == ModuleSession::Phase::AwaitingGreeting;
    });
}

void WatchEngine::Poll(Clock::time_point until) {
    // The earliest time-out that is still current bounds the wait as well.
    while (!timers_.empty() &&
           timers_.front().generation != modules_[timers_.front().module]->deadlineGeneration) {
        std::pop_heap(timers_.begin(), timers_.end(), std::greater<>());
        timers_.pop_back();
    }
    if (!timers_.empty())
        until = std::min(until, timers_.front().time);
    int timeoutMs = -1;
    if (until != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        timeoutMs = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    std::array<epoll_event, EventsPerWait> events;
    const int ready = epoll_wait(epoll_.get(), events.data(), EventsPerWait, timeoutMs);
    if (ready < 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "epoll_wait");
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == StopKey)
            stopped_ = true;
        else
            OnReady(*modules_[events[i].data.u64], events[i].events);
    }
    ExpireTimers();
}

void WatchEngine::Tick(long tick) {
    for (auto& owner : modules_) {
        Module& module = *owner;
        if (module.owedTick) {
            const bool exchanging = module.requestSent;
            WriteTickRow(module, tick, exchanging ? MissedBusy : MissedConnecting, false);
            continue;
        }
        switch (module.session.CurrentPhase()) {
        case ModuleSession::Phase::Ready:
            module.owedTick = tick;
            SendRequest(module);
            break;
        case ModuleSession::Phase::Connecting:
        case ModuleSession::Phase::AwaitingGreeting:
            module.owedTick = tick; // a first attempt slower than the wait before tick 0
            break;
        case ModuleSession::Phase::AwaitingReply:
            break; // only with a tick owed
        case ModuleSession::Phase::Closed:
            if (module.heldError) {
                WriteTickRow(module, tick, *module.heldError, true);
                module.heldError.reset();
                ScheduleReconnect(module, tick);
            } else if (tick >= module.reconnectTick) {
                module.owedTick = tick;
                StartAttempt(module);
            } else {
                WriteTickRow(module, tick, MissedWaiting, false);
            }
            break;
        }
    }
}

void WatchEngine::StartAttempt(Module& module) {
    if (module.resolveError) {
        Fail(module, *module.resolveError);
        return;
    }
    try {
        module.session.StartConnect(module.remote);
    } catch (const std::exception& error) {
        Fail(module, error.what());
        return;
    }
    const bool connecting = module.session.CurrentPhase() == ModuleSession::Phase::Connecting;
    SetDeadline(module,
                Clock::now() + std::chrono::milliseconds(connecting ? options_.connectTimeoutMs
                                                                    : options_.readTimeoutMs));
    UpdateWatch(module);
}

void WatchEngine::SendRequest(Module& module) {
    module.sentAt = Clock::now();
    module.sentWall = std::chrono::system_clock::now();
    module.requestSent = true;
    latenessMs_.push_back(
        std::chrono::duration<double, std::milli>(module.sentAt - TickTime(*module.owedTick))
            .count());
    try {
        module.session.SendRequest(TemperatureRequest);
    } catch (const std::exception& error) {
        Fail(module, error.what());
        return;
    }
    module.transcript.Sent(TemperatureRequest);
    SetDeadline(module, module.sentAt + std::chrono::milliseconds(options_.readTimeoutMs));
    UpdateWatch(module);
}

void WatchEngine::OnReady(Module& module, std::uint32_t events) {
    ModuleSession& session = module.session;
    try {
        if (session.CurrentPhase() == ModuleSession::Phase::Connecting) {
            session.FinishConnect();
            SetDeadline(module, Clock::now() + std::chrono::milliseconds(options_.readTimeoutMs));
        } else {
            if ((events & EPOLLOUT) && session.WantsWrite())
                session.SendPending();
            const bool greeting = session.CurrentPhase() == ModuleSession::Phase::AwaitingGreeting;
            if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
                if (const auto line = session.Receive())
                    OnLine(module, greeting, *line);
            }
        }
    } catch (const std::exception& error) {
        Fail(module, error.what());
        return;
    }
    UpdateWatch(module);
}

void WatchEngine::OnLine(Module& module, bool wasGreeting, const std::string& line) {
    module.transcript.Received(line);
    ClearDeadline(module);
    if (wasGreeting) {
        if (module.owedTick)
            SendRequest(module);
        return;
    }
    const double rttMs =
        std::chrono::duration<double, std::milli>(Clock::now() - module.sentAt).count();
    output_.Write({module.sentWall, module.label, line, rttMs, std::nullopt});
    ModuleStatistics& statistics = statistics_[module.index];
    ++statistics.samples;
    statistics.lastValue = Windows1252ToShownUtf8(line);
    statistics.rttMs.push_back(rttMs);
    if (const auto temperature = quenlo::cli::TemperatureText(line))
        statistics.AddTemperature(std::stod(*temperature));
    module.owedTick.reset();
    module.requestSent = false;
    module.failures = 0;
}

void WatchEngine::Fail(Module& module, const std::string& error) {
    module.session.Close();
    module.watchedFd = -1; // closing the socket took it out of the epoll set
    ClearDeadline(module);
    if (!module.owedTick) {
        module.heldError = error;
        return;
    }
    const long tick = *module.owedTick;
    if (module.requestSent) {
        output_.Write({module.sentWall, module.label, std::nullopt, std::nullopt, error});
        ++statistics_[module.index].lost;
    } else {
        WriteTickRow(module, tick, error, true);
    }
    module.owedTick.reset();
    module.requestSent = false;
    ScheduleReconnect(module, tick);
}

void WatchEngine::ScheduleReconnect(Module& module, long failedTick) {
    const int doublings = std::min(module.failures++, 30);
    const double delaySeconds =
        std::min(options_.watch.everySeconds * std::ldexp(1.0, doublings),
                 std::max(LongestReconnectDelaySeconds, options_.watch.everySeconds));
    const long delayTicks = std::max(
        1L, static_cast<long>(std::ceil(delaySeconds / options_.watch.everySeconds - 1e-9)));
    module.reconnectTick = failedTick + delayTicks;
}

void WatchEngine::ExpireTimers() {
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.front().time <= now) {
        const Timer timer = timers_.front();
        std::pop_heap(timers_.begin(), timers_.end(), std::greater<>());
        timers_.pop_back();
        Module& module = *modules_[timer.module];
        if (timer.generation != module.deadlineGeneration)
            continue;
        const bool connecting = module.session.CurrentPhase() == ModuleSession::Phase::Connecting;
        Fail(module, connecting ? TcpErrorText::ConnectTimeout : TcpErrorText::ReadTimeout);
    }
}

void WatchEngine::SetDeadline(Module& module, Clock::time_point deadline) {
    timers_.push_back({deadline, module.index, ++module.deadlineGeneration});
    std::push_heap(timers_.begin(), timers_.end(), std::greater<>());
}

void WatchEngine::ClearDeadline(Module& module) {
    ++module.deadlineGeneration;
}

void WatchEngine::UpdateWatch(Module& module) {
    const int fd = module.session.Fd();
    if (fd < 0) {
        module.watchedFd = -1;
        return;
    }
    const std::uint32_t wanted = EPOLLIN | (module.session.WantsWrite() ? EPOLLOUT : 0u);
    if (fd == module.watchedFd && wanted == module.watchedEvents)
        return;
    epoll_event event{wanted, {}};
    event.data.u64 = module.index;
    epoll_ctl(epoll_.get(), fd == module.watchedFd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
    module.watchedFd = fd;
    module.watchedEvents = wanted;
}

void WatchEngine::WriteTickRow(Module& module, long tick, const std::string& error, bool lost) {
    const auto time =
        wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(every_ * tick);
    output_.Write({time, module.label, std::nullopt, std::nullopt, error});
    ModuleStatistics& statistics = statistics_[module.index];
    ++(lost ? statistics.lost : statistics.missed);
}
