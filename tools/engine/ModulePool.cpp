#include "ModulePool.h"

#include "FileDescriptor.h"
#include "HostAddress.h"
#include "HostResolver.h"
#include "ModuleSession.h"
#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpErrors.h"
#include "Wire.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace quenlo::engine {

namespace {

// A module flooded with requests (commands from a broker, say) must not grow without a bound.
constexpr std::size_t MaxPendingPerModule = 64;
constexpr int EventsPerWait = 256;
const char* const BackingOffText = "waiting to reconnect";
const char* const QueueFullText = "too many requests waiting for this module";
const char* const RemovedText = "module removed";

// Epoll keys: a module's slot and generation, a front descriptor, or the wake-up descriptor.
constexpr std::uint64_t FrontTag = std::uint64_t{1} << 63;
constexpr std::uint64_t WakeKey = ~std::uint64_t{0};

// The generation keeps 31 bits in a key, so that a key never looks like FrontTag.
constexpr std::uint32_t GenerationMask = 0x7FFFFFFFu;

std::uint64_t ModuleKey(ModuleId id, std::uint32_t generation) {
    return (std::uint64_t{generation & GenerationMask} << 32) | id;
}

bool KeyMatches(std::uint64_t key, std::uint32_t generation) {
    return static_cast<std::uint32_t>(key >> 32) == (generation & GenerationMask);
}

int ErrorNumberOf(const std::exception& error) {
    const auto* socketError = dynamic_cast<const ETcpSocketError*>(&error);
    return socketError ? socketError->Number() : 0;
}

} // namespace

struct ModulePool::Impl {
    struct Queued {
        std::string request;
        OutcomeHandler handler;
        RequestOptions options;
        Clock::time_point issuedAt;
    };

    // Slots are reset in place, never freed, so that a handler removing its own module leaves
    // every reference the loop holds valid; the generation tells a reused slot from its past.
    struct Module {
        Module() : session(Wire::MaxLineLength) {}

        bool live = false;
        std::uint32_t generation = 0;
        std::string label;
        std::string host; // looked up again at each connection, unless an address
        std::uint16_t port = 0;
        bool resolving = false; // the connection waits for its host's look-up
        std::uint32_t lookupTicket = 0;
        SessionLimits limits;
        ModuleSession session;
        std::vector<Queued> queue; // the front is in flight once sent
        bool inFlight = false;
        Outcome current; // what is known so far of the front request
        bool connectingForRequest = false;
        Clock::time_point connectStartedAt;
        int failures = 0;
        Clock::time_point retryAt{};
        std::uint32_t deadlineGeneration = 0;
        int watchedFd = -1;
        std::uint32_t watchedEvents = 0;
    };

    struct Timer {
        Clock::time_point time;
        std::uint64_t key; // a user timer's id, or a module deadline's ModuleKey
        std::uint32_t deadlineGeneration;
        bool isModuleDeadline;
        bool operator>(const Timer& other) const { return time > other.time; }
    };

    // A module waiting for a look-up of its host, as it was when the look-up started.
    struct Lookup {
        ModuleId id;
        std::uint32_t generation;
        std::uint32_t ticket;
    };

    Impl(SessionLimits sessionLimits, BackoffPolicy backoffPolicy)
        : limits(sessionLimits), backoff(backoffPolicy), epoll(epoll_create1(EPOLL_CLOEXEC)),
          wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          resolver([this](std::function<void()> action) { Post(std::move(action)); }) {
        if (!epoll || !wake)
            throw std::system_error(errno, std::generic_category(), "epoll_create1/eventfd");
        epoll_event event{EPOLLIN, {}};
        event.data.u64 = WakeKey;
        epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event);
    }

    SessionLimits limits;
    BackoffPolicy backoff;
    FileDescriptor epoll;
    FileDescriptor wake;
    std::vector<Module> modules;
    std::vector<ModuleId> freeSlots;
    std::vector<Timer> timers; // a min-heap; stale entries are skipped
    std::unordered_map<TimerId, std::function<void()>> userTimers;
    TimerId nextTimer = 1;
    std::unordered_map<int, std::function<void()>> frontFds;
    std::vector<std::function<void()>> deferred; // handlers owed by calls made outside the loop
    IdleFailureHandler idleFailure;
    std::function<void(ModuleId, const std::string&)> greeting;
    std::mutex postedMutex;
    std::vector<std::function<void()>> posted;
    std::atomic<bool> stopped{false};
    Clock::duration turnQuantum{};
    Clock::time_point lastTurn{};
    // The modules waiting for each name, so that one look-up serves every module of a host.
    std::unordered_map<std::string, std::vector<Lookup>> lookups;
    // Last, so that it ends first: no result is posted to a pool that is going.
    HostResolver resolver;

    Module& At(ModuleId id) { return modules.at(id); }
    const Module& At(ModuleId id) const { return modules.at(id); }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake.get(), &one, sizeof one);
    }

    void Post(std::function<void()> action) {
        {
            const std::lock_guard lock(postedMutex);
            posted.push_back(std::move(action));
        }
        Wake();
    }

    ModuleId Add(const ModuleAddress& address, SessionLimits moduleLimits) {
        ModuleId id;
        if (!freeSlots.empty()) {
            id = freeSlots.back();
            freeSlots.pop_back();
        } else {
            id = static_cast<ModuleId>(modules.size());
            modules.emplace_back();
        }
        Module& module = modules[id];
        module.live = true;
        module.label = address.Label();
        module.host = address.host;
        module.port = address.port;
        module.limits = moduleLimits;
        module.failures = 0;
        module.retryAt = {};
        return id;
    }

    void Remove(ModuleId id) {
        Module& module = At(id);
        if (!module.live)
            return;
        CloseSession(module);
        for (auto& queued : module.queue) {
            Outcome outcome;
            outcome.failure = FailureKind::Removed;
            outcome.error = RemovedText;
            outcome.endedAt = Clock::now();
            deferred.push_back(
                [handler = std::move(queued.handler), outcome] { handler(outcome); });
        }
        // Swapped out rather than cleared, so that a module's buffers go back when it does.
        std::vector<Queued>().swap(module.queue);
        std::string().swap(module.label);
        std::string().swap(module.host);
        module.inFlight = false;
        module.connectingForRequest = false;
        module.live = false;
        ++module.generation;
        freeSlots.push_back(id);
    }

    ModuleState State(const Module& module) const {
        switch (module.session.CurrentPhase()) {
        case ModuleSession::Phase::Connecting:
        case ModuleSession::Phase::AwaitingGreeting:
            return ModuleState::Connecting;
        case ModuleSession::Phase::Ready:
            return ModuleState::Ready;
        case ModuleSession::Phase::AwaitingReply:
            return ModuleState::Exchanging;
        case ModuleSession::Phase::Closed:
            break;
        }
        if (module.resolving)
            return ModuleState::Connecting;
        return Clock::now() < module.retryAt ? ModuleState::BackingOff : ModuleState::Closed;
    }

    void Refuse(OutcomeHandler handler, FailureKind kind, const char* text) {
        Outcome outcome;
        outcome.failure = kind;
        outcome.error = text;
        outcome.endedAt = Clock::now();
        deferred.push_back([handler = std::move(handler), outcome] { handler(outcome); });
    }

    void Request(ModuleId id, std::string request, OutcomeHandler handler, RequestOptions options) {
        Module& module = At(id);
        if (!module.live)
            return Refuse(std::move(handler), FailureKind::Removed, RemovedText);
        if (module.queue.size() >= MaxPendingPerModule)
            return Refuse(std::move(handler), FailureKind::QueueFull, QueueFullText);
        if (State(module) == ModuleState::BackingOff && !options.ignoreBackoff)
            return Refuse(std::move(handler), FailureKind::BackingOff, BackingOffText);
        const Clock::time_point issuedAt = options.issuedAt.value_or(Clock::now());
        module.queue.push_back({std::move(request), std::move(handler), options, issuedAt});
        Advance(id, /*inLoop=*/false);
    }

    void Connect(ModuleId id) {
        Module& module = At(id);
        if (module.live && module.session.CurrentPhase() == ModuleSession::Phase::Closed &&
            !module.resolving)
            StartConnect(id, false);
    }

    // Moves the module's front request on as far as it can go without waiting.
    void Advance(ModuleId id, bool inLoop) {
        Module& module = At(id);
        if (!module.live || module.queue.empty() || module.inFlight)
            return;
        switch (module.session.CurrentPhase()) {
        case ModuleSession::Phase::Closed:
            if (module.resolving)
                return; // the look-up moves it on
            module.current = {};
            StartConnect(id, inLoop);
            return;
        case ModuleSession::Phase::Ready:
            Send(id, inLoop);
            return;
        case ModuleSession::Phase::Connecting:
        case ModuleSession::Phase::AwaitingGreeting:
        case ModuleSession::Phase::AwaitingReply:
            return; // the greeting or the reply moves it on
        }
    }

    // A name is looked up again at each connection, so that a name that did not resolve at
    // start, or that moved, is found when it does.
    void StartConnect(ModuleId id, bool inLoop) {
        Module& module = At(id);
        module.connectingForRequest = !module.queue.empty();
        module.connectStartedAt = Clock::now();
        std::optional<in_addr> address;
        try {
            address = AddressWithoutLookUp(module.host);
        } catch (const std::exception& error) {
            return Fail(id, error.what(), ErrorNumberOf(error), inLoop);
        }
        if (address)
            Open(id, *address, inLoop);
        else
            StartLookUp(id);
    }

    // The look-up runs off the loop's thread, bounded by the read time-out (or the request's
    // deadline): a name server that does not answer fails the attempt as one that asks to try
    // again later.
    void StartLookUp(ModuleId id) {
        Module& module = At(id);
        module.resolving = true;
        SetDeadline(module, Clock::now() + module.limits.readTimeout);
        std::vector<Lookup>& waiting = lookups[module.host];
        waiting.push_back({id, module.generation, ++module.lookupTicket});
        if (waiting.size() == 1)
            resolver.Resolve(module.host, [this, host = module.host](const LookupResult& result) {
                OnLookedUp(host, result);
            });
    }

    void OnLookedUp(const std::string& host, const LookupResult& result) {
        const auto found = lookups.find(host);
        if (found == lookups.end())
            return;
        const std::vector<Lookup> waiting = std::move(found->second);
        lookups.erase(found);
        for (const Lookup& lookup : waiting) {
            Module& module = At(lookup.id);
            if (!module.live || module.generation != lookup.generation || !module.resolving ||
                module.lookupTicket != lookup.ticket)
                continue;
            module.resolving = false;
            ClearDeadline(module);
            if (result.Succeeded())
                Open(lookup.id, result.address, true);
            else
                Fail(lookup.id, result.error, result.errorNumber, true);
        }
    }

    void Open(ModuleId id, in_addr address, bool inLoop) {
        Module& module = At(id);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr = address;
        remote.sin_port = htons(module.port);
        try {
            module.session.StartConnect(remote);
        } catch (const std::exception& error) {
            return Fail(id, error.what(), ErrorNumberOf(error), inLoop);
        }
        const bool connecting = module.session.CurrentPhase() == ModuleSession::Phase::Connecting;
        SetDeadline(module, Clock::now() + (connecting ? module.limits.connectTimeout
                                                       : module.limits.readTimeout));
        UpdateWatch(id);
    }

    void Send(ModuleId id, bool inLoop) {
        Module& module = At(id);
        Queued& front = module.queue.front();
        const auto now = Clock::now();
        if (front.options.deadline && now >= *front.options.deadline)
            return Expire(id, inLoop);
        module.inFlight = true;
        module.current.sent = true;
        module.current.sentAt = now;
        module.current.sentWallTime = std::chrono::system_clock::now();
        try {
            module.session.SendRequest(front.request);
        } catch (const std::exception& error) {
            return Fail(id, error.what(), ErrorNumberOf(error), inLoop);
        }
        SetDeadline(module, now + module.limits.readTimeout);
        UpdateWatch(id);
    }

    // The front request's deadline passed while it waited its turn: it fails unsent, and the
    // connection, which did nothing wrong, stays.
    void Expire(ModuleId id, bool inLoop) {
        Module& module = At(id);
        const std::uint32_t generation = module.generation;
        Outcome outcome = std::move(module.current);
        module.current = {};
        outcome.failure = FailureKind::Exchange;
        outcome.error = TcpErrorText::ReadTimeout;
        outcome.endedAt = Clock::now();
        auto tell = [handler = std::move(module.queue.front().handler), outcome] {
            handler(outcome);
        };
        module.queue.erase(module.queue.begin());
        if (!inLoop) {
            deferred.push_back(std::move(tell));
            deferred.push_back([this, id, generation] {
                if (At(id).generation == generation)
                    Advance(id, true);
            });
            return;
        }
        tell();
        if (module.generation == generation)
            Advance(id, true);
    }

    void OnReady(ModuleId id, std::uint32_t events) {
        Module& module = At(id);
        ModuleSession& session = module.session;
        std::optional<std::string> line;
        bool wasGreeting = false;
        try {
            if (session.CurrentPhase() == ModuleSession::Phase::Connecting) {
                session.FinishConnect();
                SetDeadline(module, Clock::now() + module.limits.readTimeout);
            } else {
                if ((events & EPOLLOUT) && session.WantsWrite())
                    session.SendPending();
                wasGreeting = session.CurrentPhase() == ModuleSession::Phase::AwaitingGreeting;
                if (events & (EPOLLIN | EPOLLERR | EPOLLHUP))
                    line = session.Receive();
            }
        } catch (const std::exception& error) {
            return Fail(id, error.what(), ErrorNumberOf(error), true);
        }
        UpdateWatch(id);
        if (!line)
            return;
        ClearDeadline(module);
        // What followed the line was asked by nobody: the connection ends rather than hand it
        // out as the next reply.
        std::optional<std::string> unasked;
        if (session.HoldsUnaskedBytes()) {
            try {
                session.FailUnasked();
            } catch (const std::exception& error) {
                unasked = error.what();
            }
        }
        if (wasGreeting)
            OnGreeting(id, *line, unasked);
        else
            OnReply(id, std::move(*line), unasked);
    }

    void OnGreeting(ModuleId id, const std::string& line,
                    const std::optional<std::string>& unasked) {
        Module& module = At(id);
        const std::uint32_t generation = module.generation;
        if (module.connectingForRequest && !module.queue.empty())
            module.current.connectDuration = Clock::now() - module.connectStartedAt;
        module.connectingForRequest = false;
        if (greeting)
            greeting(id, line);
        if (module.generation != generation)
            return;
        if (unasked)
            Fail(id, *unasked, 0, true);
        else
            Advance(id, true);
    }

    // The reply is the request's whatever follows it; unasked bytes after it end the connection
    // once the reply is told, as a failure of the module with nothing in flight.
    void OnReply(ModuleId id, std::string line, const std::optional<std::string>& unasked) {
        Module& module = At(id);
        const std::uint32_t generation = module.generation;
        module.failures = 0;
        Outcome outcome = std::move(module.current);
        module.current = {};
        outcome.reply = std::move(line);
        outcome.endedAt = Clock::now();
        OutcomeHandler handler = std::move(module.queue.front().handler);
        const Clock::time_point issuedAt = module.queue.front().issuedAt;
        module.queue.erase(module.queue.begin());
        module.inFlight = false;
        // Failed before the handler runs, so that a request it makes meets the back-off rather
        // than the connection; what the failure tells comes after the reply.
        if (unasked)
            Fail(id, *unasked, 0, false, issuedAt);
        handler(outcome);
        if (!unasked && module.generation == generation)
            Advance(id, true);
    }

    // Closes the session, counts the failure and delays the next attempt, from `anchor` or else
    // the front request's issue time; the front request, if any, fails with the error, and so do
    // the queued ones that would not outlive the delay.
    void Fail(ModuleId id, const std::string& error, int errorNumber, bool inLoop,
              std::optional<Clock::time_point> anchorAt = std::nullopt) {
        Module& module = At(id);
        const std::uint32_t generation = module.generation;
        CloseSession(module);
        const auto now = Clock::now();
        const Clock::time_point anchor =
            anchorAt.value_or(module.queue.empty() ? now : module.queue.front().issuedAt);
        ++module.failures;
        module.retryAt = anchor + BackoffDelay(module.failures);
        module.connectingForRequest = false;
        if (module.queue.empty()) {
            if (idleFailure) {
                auto tell = [this, id, generation, error] {
                    if (At(id).generation == generation)
                        idleFailure(id, error);
                };
                inLoop ? tell() : deferred.push_back(tell);
            }
            return;
        }
        Outcome outcome = std::move(module.current);
        module.current = {};
        outcome.failure = FailureKind::Exchange;
        outcome.error = error;
        outcome.errorNumber = errorNumber;
        outcome.endedAt = now;
        std::vector<std::function<void()>> tells;
        tells.push_back(
            [handler = std::move(module.queue.front().handler), outcome] { handler(outcome); });
        module.queue.erase(module.queue.begin());
        module.inFlight = false;
        std::vector<Queued> kept;
        for (auto& queued : module.queue) {
            if (queued.options.ignoreBackoff) {
                kept.push_back(std::move(queued));
                continue;
            }
            Outcome refused;
            refused.failure = FailureKind::BackingOff;
            refused.error = BackingOffText;
            refused.endedAt = now;
            tells.push_back([handler = std::move(queued.handler), refused] { handler(refused); });
        }
        module.queue = std::move(kept);
        for (auto& tell : tells)
            inLoop ? tell() : deferred.push_back(std::move(tell));
        if (inLoop && module.generation == generation)
            Advance(id, true);
        else if (!inLoop && !module.queue.empty())
            deferred.push_back([this, id, generation] {
                if (At(id).generation == generation)
                    Advance(id, true);
            });
    }

    Clock::duration BackoffDelay(int failures) const {
        const Clock::duration longest = std::max(backoff.longest, backoff.first);
        Clock::duration delay = backoff.first;
        for (int i = 1; i < failures && delay < longest; ++i)
            delay *= 2;
        return std::min(delay, longest);
    }

    void CloseSession(Module& module) {
        module.session.Close();
        module.resolving = false; // a late look-up finds its ticket stale
        module.watchedFd = -1;    // closing the socket took it out of the epoll set
        ClearDeadline(module);
    }

    void SetDeadline(Module& module, Clock::time_point deadline) {
        if (!module.queue.empty() && module.queue.front().options.deadline)
            deadline = std::min(deadline, *module.queue.front().options.deadline);
        const auto id = static_cast<ModuleId>(&module - modules.data());
        timers.push_back(
            {deadline, ModuleKey(id, module.generation), ++module.deadlineGeneration, true});
        std::push_heap(timers.begin(), timers.end(), std::greater<>());
    }

    void ClearDeadline(Module& module) { ++module.deadlineGeneration; }

    bool IsStale(const Timer& timer) const {
        if (!timer.isModuleDeadline)
            return !userTimers.contains(timer.key);
        const Module& module = modules[static_cast<ModuleId>(timer.key & 0xFFFFFFFFu)];
        return !KeyMatches(timer.key, module.generation) ||
               module.deadlineGeneration != timer.deadlineGeneration;
    }

    void DropStaleTimers() {
        while (!timers.empty() && IsStale(timers.front())) {
            std::pop_heap(timers.begin(), timers.end(), std::greater<>());
            timers.pop_back();
        }
    }

    void ExpireTimers() {
        const auto now = Clock::now();
        DropStaleTimers();
        while (!timers.empty() && timers.front().time <= now) {
            const Timer timer = timers.front();
            std::pop_heap(timers.begin(), timers.end(), std::greater<>());
            timers.pop_back();
            if (!IsStale(timer)) {
                if (timer.isModuleDeadline) {
                    const auto id = static_cast<ModuleId>(timer.key & 0xFFFFFFFFu);
                    ExpireDeadline(id);
                } else {
                    auto action = std::move(userTimers[timer.key]);
                    userTimers.erase(timer.key);
                    action();
                }
            }
            DropStaleTimers();
        }
    }

    void ExpireDeadline(ModuleId id) {
        const Module& module = At(id);
        if (module.resolving)
            return Fail(id, LookupErrorMessage(WSATRY_AGAIN), WSATRY_AGAIN, true);
        const bool connecting = module.session.CurrentPhase() == ModuleSession::Phase::Connecting;
        Fail(id, connecting ? TcpErrorText::ConnectTimeout : TcpErrorText::ReadTimeout, 0, true);
    }

    void UpdateWatch(ModuleId id) {
        Module& module = At(id);
        const int fd = module.session.Fd();
        if (fd < 0) {
            module.watchedFd = -1;
            return;
        }
        const std::uint32_t wanted = EPOLLIN | (module.session.WantsWrite() ? EPOLLOUT : 0u);
        if (fd == module.watchedFd && wanted == module.watchedEvents)
            return;
        epoll_event event{wanted, {}};
        event.data.u64 = ModuleKey(id, module.generation);
        epoll_ctl(epoll.get(), fd == module.watchedFd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
        module.watchedFd = fd;
        module.watchedEvents = wanted;
    }

    void RunDeferred() {
        while (!deferred.empty()) {
            auto batch = std::move(deferred);
            deferred.clear();
            for (auto& action : batch)
                action();
        }
        std::vector<std::function<void()>> batch;
        {
            const std::lock_guard lock(postedMutex);
            batch.swap(posted);
        }
        for (auto& action : batch)
            action();
        // Actions posted or deferred by these run at the next turn, which then does not wait.
    }

    // Bounded by the quantum: what arrives meanwhile waits for the one wake-up that follows.
    void PaceTurn(Clock::time_point until) {
        if (turnQuantum <= Clock::duration{})
            return;
        const Clock::time_point resume = std::min(lastTurn + turnQuantum, until);
        if (resume > Clock::now())
            std::this_thread::sleep_until(resume);
    }

    void RunOnce(Clock::time_point until) {
        RunDeferred();
        DropStaleTimers();
        if (!timers.empty())
            until = std::min(until, timers.front().time);
        int timeoutMs = -1;
        bool owed;
        {
            const std::lock_guard lock(postedMutex);
            owed = !deferred.empty() || !posted.empty();
        }
        if (owed || stopped) {
            timeoutMs = 0;
        } else {
            PaceTurn(until);
            if (until != Clock::time_point::max()) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
                timeoutMs =
                    static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
            }
        }
        std::array<epoll_event, EventsPerWait> events;
        const int ready = epoll_wait(epoll.get(), events.data(), EventsPerWait, timeoutMs);
        lastTurn = Clock::now();
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "epoll_wait");
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == WakeKey) {
                std::uint64_t count;
                [[maybe_unused]] const auto got = read(wake.get(), &count, sizeof count);
            } else if (key & FrontTag) {
                const auto found = frontFds.find(static_cast<int>(key & 0xFFFFFFFFu));
                if (found != frontFds.end()) {
                    auto action = found->second; // the action may unwatch its own descriptor
                    action();
                }
            } else {
                const auto id = static_cast<ModuleId>(key & 0xFFFFFFFFu);
                if (id < modules.size() && modules[id].live &&
                    KeyMatches(key, modules[id].generation))
                    OnReady(id, events[i].events);
            }
        }
        ExpireTimers();
        RunDeferred();
    }
};

ModulePool::ModulePool(SessionLimits limits, BackoffPolicy backoff)
    : impl_(std::make_unique<Impl>(limits, backoff)) {}

ModulePool::~ModulePool() = default;

ModuleId ModulePool::Add(const ModuleAddress& address) {
    return impl_->Add(address, impl_->limits);
}

ModuleId ModulePool::Add(const ModuleAddress& address, SessionLimits limits) {
    return impl_->Add(address, limits);
}

void ModulePool::Remove(ModuleId id) {
    impl_->Remove(id);
}

void ModulePool::Connect(ModuleId id) {
    impl_->Connect(id);
}

void ModulePool::Request(ModuleId id, std::string request, OutcomeHandler handler,
                         RequestOptions options) {
    impl_->Request(id, std::move(request), std::move(handler), options);
}

void ModulePool::OnIdleFailure(IdleFailureHandler handler) {
    impl_->idleFailure = std::move(handler);
}

void ModulePool::OnGreeting(std::function<void(ModuleId, const std::string&)> handler) {
    impl_->greeting = std::move(handler);
}

ModuleState ModulePool::State(ModuleId id) const {
    return impl_->State(impl_->At(id));
}

Clock::time_point ModulePool::RetryAt(ModuleId id) const {
    return impl_->At(id).retryAt;
}

std::size_t ModulePool::Pending(ModuleId id) const {
    return impl_->At(id).queue.size();
}

const std::string& ModulePool::Label(ModuleId id) const {
    return impl_->At(id).label;
}

std::size_t ModulePool::OpenConnections() const {
    return static_cast<std::size_t>(
        std::count_if(impl_->modules.begin(), impl_->modules.end(),
                      [](const auto& module) { return module.session.Fd() >= 0; }));
}

ModulePool::TimerId ModulePool::At(Clock::time_point when, std::function<void()> action) {
    const TimerId id = impl_->nextTimer++;
    impl_->userTimers.emplace(id, std::move(action));
    impl_->timers.push_back({when, id, 0, false});
    std::push_heap(impl_->timers.begin(), impl_->timers.end(), std::greater<>());
    return id;
}

void ModulePool::Cancel(TimerId timer) {
    impl_->userTimers.erase(timer);
}

void ModulePool::WatchReadable(int fd, std::function<void()> onReadable) {
    epoll_event event{EPOLLIN, {}};
    event.data.u64 = FrontTag | static_cast<std::uint32_t>(fd);
    const bool known = impl_->frontFds.contains(fd);
    impl_->frontFds[fd] = std::move(onReadable);
    if (epoll_ctl(impl_->epoll.get(), known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

void ModulePool::WatchWritable(int fd, bool writable) {
    if (!impl_->frontFds.contains(fd))
        return;
    epoll_event event{EPOLLIN | (writable ? EPOLLOUT : 0u), {}};
    event.data.u64 = FrontTag | static_cast<std::uint32_t>(fd);
    if (epoll_ctl(impl_->epoll.get(), EPOLL_CTL_MOD, fd, &event) < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

void ModulePool::Unwatch(int fd) {
    if (impl_->frontFds.erase(fd) != 0)
        epoll_ctl(impl_->epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void ModulePool::Post(std::function<void()> action) {
    impl_->Post(std::move(action));
}

void ModulePool::PaceTurns(Clock::duration quantum) {
    impl_->turnQuantum = quantum;
}

void ModulePool::RunOnce(Clock::time_point until) {
    impl_->RunOnce(until);
}

void ModulePool::Run() {
    while (!impl_->stopped)
        impl_->RunOnce(Clock::time_point::max());
}

void ModulePool::Stop() {
    impl_->stopped = true;
    impl_->Wake();
}

bool ModulePool::Stopped() const {
    return impl_->stopped;
}

} // namespace quenlo::engine
