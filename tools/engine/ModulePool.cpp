#include "ModulePool.h"

#include "HostAddress.h"
#include "HostResolver.h"
#include "ModuleSession.h"
#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "Wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <sys/epoll.h>
#include <utility>
#include <vector>

namespace quenlo::engine {

namespace {

// A module flooded with requests (commands from a broker, say) must not grow without a bound.
constexpr std::size_t MaxPendingPerModule = 64;
const char* const BackingOffText = "waiting to reconnect";
const char* const QueueFullText = "too many requests waiting for this module";
const char* const RemovedText = "module removed";
const char* const AddressRefusedText = "address refused";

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
        std::optional<HostResolver::Ticket> lookup; // the connection waits for its host's address
        AddressCheck addressCheck;                  // none: every address will do
        SessionLimits limits;
        ModuleSession session;
        std::vector<Queued> queue; // the front is in flight once sent
        // Request and Connect owe the module a step that the loop runs; one at a time.
        bool stepOwed = false;
        bool connectOwed = false;
        Outcome current; // what is known so far of the front request
        bool connectingForRequest = false;
        Clock::time_point connectStartedAt;
        int failures = 0;
        Clock::time_point retryAt{};
        std::optional<EventLoop::TimerId> deadline;
        int watchedFd = -1;
    };

    // A module owed a step, as it was when the step was owed.
    struct Owed {
        ModuleId id;
        std::uint32_t generation;
    };

    Impl(EventLoop& eventLoop, HostResolver& hostResolver, SessionLimits sessionLimits,
         BackoffPolicy backoffPolicy)
        : loop(eventLoop), resolver(hostResolver), limits(sessionLimits), backoff(backoffPolicy) {}

    // What the pool left on the loop goes with it: its descriptors and its deadlines.
    ~Impl() {
        for (Module& module : modules)
            if (module.live)
                CloseSession(module);
    }

    EventLoop& loop;
    HostResolver& resolver;
    SessionLimits limits;
    BackoffPolicy backoff;
    std::vector<Module> modules;
    std::vector<ModuleId> freeSlots;
    IdleFailureHandler idleFailure;
    std::function<void(ModuleId, const std::string&)> greeting;
    ConnectionStepHandler connectionStep;
    std::vector<Owed> owedSteps;
    // Held by the pool alone: what it posted or deferred and the loop runs after the pool has
    // gone finds it expired.
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);

    void Tell(ModuleId id, ConnectionStep step, const std::string& detail = {}) const {
        if (connectionStep)
            connectionStep(id, step, detail);
    }

    Module& At(ModuleId id) { return modules.at(id); }
    const Module& At(ModuleId id) const { return modules.at(id); }

    std::function<void()> WhileAlive(std::function<void()> action) const {
        return [alive = std::weak_ptr(alive), action = std::move(action)] {
            if (!alive.expired())
                action();
        };
    }

    // Run from the loop once the caller's handler (or the caller itself) has returned.
    void Defer(std::function<void()> action) { loop.Defer(WhileAlive(std::move(action))); }

    ModuleId Add(const ModuleAddress& address, SessionLimits moduleLimits, AddressCheck check) {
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
        module.addressCheck = std::move(check);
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
            outcome.error.text = RemovedText;
            outcome.endedAt = Clock::now();
            Defer([handler = std::move(queued.handler), outcome] { handler(outcome); });
        }
        // Swapped out rather than cleared, so that a module's buffers go back when it does.
        std::vector<Queued>().swap(module.queue);
        std::string().swap(module.label);
        std::string().swap(module.host);
        module.addressCheck = nullptr;
        module.stepOwed = false;
        module.connectOwed = false;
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
        // A connection owed by Request or Connect counts as under way, as the look-up does.
        if (module.lookup || module.connectOwed || (module.stepOwed && !module.queue.empty()))
            return ModuleState::Connecting;
        return Clock::now() < module.retryAt ? ModuleState::BackingOff : ModuleState::Closed;
    }

    void Refuse(OutcomeHandler handler, FailureKind kind, const char* text) {
        Outcome outcome;
        outcome.failure = kind;
        outcome.error.text = text;
        outcome.endedAt = Clock::now();
        Defer([handler = std::move(handler), outcome] { handler(outcome); });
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
        OweStep(id);
    }

    void Connect(ModuleId id) {
        Module& module = At(id);
        if (!module.live)
            return;
        module.connectOwed = true;
        OweStep(id);
    }

    // Request and Connect only queue: what they start runs from the loop, so that no handler is
    // ever called inside the call that queued its request, and every step runs in one way. The
    // steps owed meanwhile run together, in the order they were owed.
    void OweStep(ModuleId id) {
        Module& module = At(id);
        if (std::exchange(module.stepOwed, true))
            return;
        owedSteps.push_back({id, module.generation});
        if (owedSteps.size() == 1)
            Defer([this] { TakeOwedSteps(); });
    }

    void TakeOwedSteps() {
        std::vector<Owed> due;
        due.swap(owedSteps);
        for (const auto& [id, generation] : due) {
            Module& module = At(id);
            if (module.generation != generation)
                continue;
            module.stepOwed = false;
            if (std::exchange(module.connectOwed, false) &&
                module.session.CurrentPhase() == ModuleSession::Phase::Closed && !module.lookup)
                StartConnect(id);
            else
                Advance(id);
        }
    }

    // Moves the module's front request on as far as it can go without waiting.
    void Advance(ModuleId id) {
        Module& module = At(id);
        if (!module.live || module.queue.empty())
            return;
        switch (module.session.CurrentPhase()) {
        case ModuleSession::Phase::Closed:
            if (module.lookup)
                return; // the look-up moves it on
            module.current = {};
            StartConnect(id);
            return;
        case ModuleSession::Phase::Ready:
            Send(id);
            return;
        case ModuleSession::Phase::Connecting:
        case ModuleSession::Phase::AwaitingGreeting:
        case ModuleSession::Phase::AwaitingReply:
            return; // the greeting or the reply moves it on
        }
    }

    // A name is looked up again at each connection, so that a name that did not resolve at
    // start, or that moved, is found when it does.
    void StartConnect(ModuleId id) {
        Module& module = At(id);
        module.connectingForRequest = !module.queue.empty();
        module.connectStartedAt = Clock::now();
        const AddressBeforeLookUp known = AddressWithoutLookUp(module.host);
        if (known.failure)
            Fail(id, *known.failure);
        else if (known.address)
            Open(id, *known.address);
        else
            StartLookUp(id);
    }

    // The look-up is part of the attempt, bounded by the read time-out (or the request's
    // deadline): a name server that does not answer fails the attempt as one that asks to try
    // again later, and the look-up ends with it.
    void StartLookUp(ModuleId id) {
        Module& module = At(id);
        SetDeadline(module, Clock::now() + module.limits.readTimeout);
        Tell(id, ConnectionStep::LookingUp, module.host);
        module.lookup = resolver.Resolve(
            module.host, [this, id, generation = module.generation](const LookupResult& result) {
                OnLookedUp(id, generation, result);
            });
    }

    void OnLookedUp(ModuleId id, std::uint32_t generation, const LookupResult& result) {
        Module& module = At(id);
        if (!module.live || module.generation != generation || !module.lookup)
            return;
        module.lookup.reset();
        ClearDeadline(module);
        if (const auto* failure = std::get_if<LinkFailure>(&result))
            return Fail(id, *failure);
        const in_addr address = std::get<in_addr>(result);
        if (connectionStep)
            Tell(id, ConnectionStep::LookedUp, DottedAddressText(address));
        Open(id, address);
    }

    void Open(ModuleId id, in_addr address) {
        Module& module = At(id);
        if (module.addressCheck && !module.addressCheck(address))
            return Fail(id, {0, AddressRefusedText}, FailureKind::AddressRefused);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr = address;
        remote.sin_port = htons(module.port);
        if (connectionStep)
            Tell(id, ConnectionStep::Connecting,
                 DottedAddressText(address) + ":" + std::to_string(module.port));
        if (auto failure = module.session.StartConnect(remote))
            return Fail(id, *failure);
        const bool connecting = module.session.CurrentPhase() == ModuleSession::Phase::Connecting;
        if (!connecting)
            Tell(id, ConnectionStep::Connected);
        SetDeadline(module, Clock::now() + (connecting ? module.limits.connectTimeout
                                                       : module.limits.readTimeout));
        UpdateWatch(id);
    }

    void Send(ModuleId id) {
        Module& module = At(id);
        Queued& front = module.queue.front();
        const auto now = Clock::now();
        if (front.options.deadline && now >= *front.options.deadline)
            return Expire(id);
        module.current.sent = true;
        module.current.sentAt = now;
        module.current.sentWallTime = std::chrono::system_clock::now();
        if (auto failure = module.session.SendRequest(front.request))
            return Fail(id, *failure);
        SetDeadline(module, now + module.limits.readTimeout);
        UpdateWatch(id);
    }

    // The front request's deadline passed while it waited its turn: it fails unsent, and the
    // connection, which did nothing wrong, stays.
    void Expire(ModuleId id) {
        Module& module = At(id);
        const std::uint32_t generation = module.generation;
        Outcome outcome = std::move(module.current);
        module.current = {};
        outcome.failure = FailureKind::Exchange;
        outcome.error.text = TcpErrorText::ReadTimeout;
        outcome.endedAt = Clock::now();
        OutcomeHandler handler = std::move(module.queue.front().handler);
        module.queue.erase(module.queue.begin());
        handler(outcome);
        if (At(id).generation == generation)
            Advance(id);
    }

    void OnReady(ModuleId id, std::uint32_t events) {
        Module& module = At(id);
        ModuleSession& session = module.session;
        if (session.CurrentPhase() == ModuleSession::Phase::Connecting) {
            if (auto failure = session.FinishConnect())
                return Fail(id, *failure);
            Tell(id, ConnectionStep::Connected);
            SetDeadline(module, Clock::now() + module.limits.readTimeout);
            return UpdateWatch(id);
        }
        if ((events & EPOLLOUT) && session.WantsWrite())
            if (auto failure = session.SendPending())
                return Fail(id, *failure);
        const bool wasGreeting = session.CurrentPhase() == ModuleSession::Phase::AwaitingGreeting;
        ModuleSession::Received received;
        if (events & (EPOLLIN | EPOLLERR | EPOLLHUP))
            received = session.Receive();
        if (!received.line && received.failure)
            return Fail(id, *received.failure);
        UpdateWatch(id);
        if (!received.line)
            return;
        ClearDeadline(module);
        // A failure with the line is of what followed it, asked by nobody: the connection has
        // ended rather than hand it out as the next reply.
        if (wasGreeting)
            OnGreeting(id, *received.line, received.failure);
        else
            OnReply(id, std::move(*received.line), received.failure);
    }

    void OnGreeting(ModuleId id, const std::string& line,
                    const std::optional<LinkFailure>& unasked) {
        Module& module = At(id);
        const std::uint32_t generation = module.generation;
        if (module.connectingForRequest && !module.queue.empty())
            module.current.connectDuration = Clock::now() - module.connectStartedAt;
        module.connectingForRequest = false;
        if (greeting)
            greeting(id, line); // may add modules: `module` is not used past this
        if (At(id).generation != generation)
            return;
        if (unasked)
            Fail(id, *unasked);
        else
            Advance(id);
    }

    // The reply is the request's whatever follows it; unasked bytes after it end the connection
    // once the reply is told, as a failure of the module with nothing in flight.
    void OnReply(ModuleId id, std::string line, const std::optional<LinkFailure>& unasked) {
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
        // Failed before the handler runs, so that a request it makes meets the back-off rather
        // than the connection; what the failure tells comes after the reply.
        if (unasked)
            return Fail(id, *unasked, FailureKind::Exchange, issuedAt, [&] { handler(outcome); });
        handler(outcome);
        if (At(id).generation == generation)
            Advance(id);
    }

    // Closes the session, counts the failure and delays the next attempt, from `anchor` or else
    // the front request's issue time; the front request, if any, fails with the error as `kind`,
    // and so do the queued ones that would not outlive the delay. `tellFirst` runs before any of
    // that is told, the module already failed.
    void Fail(ModuleId id, const LinkFailure& error, FailureKind kind = FailureKind::Exchange,
              std::optional<Clock::time_point> anchorAt = std::nullopt,
              const std::function<void()>& tellFirst = {}) {
        Module& module = At(id);
        const std::uint32_t generation = module.generation;
        CloseSession(module);
        const auto now = Clock::now();
        const Clock::time_point anchor =
            anchorAt.value_or(module.queue.empty() ? now : module.queue.front().issuedAt);
        ++module.failures;
        module.retryAt = anchor + BackoffDelay(module.failures);
        module.connectingForRequest = false;
        std::vector<std::function<void()>> tells = TakeFailedRequests(module, error, kind, now);
        if (tells.empty() && idleFailure)
            tells.push_back([this, id, generation, error] {
                if (At(id).generation == generation)
                    idleFailure(id, error);
            });
        if (tellFirst)
            tellFirst();
        for (auto& tell : tells)
            tell();
        if (At(id).generation == generation)
            Advance(id);
    }

    // The front request fails with the error; the queued ones are refused unsent, but for the
    // commands that ignore the back-off, which stay queued.
    std::vector<std::function<void()>> TakeFailedRequests(Module& module, const LinkFailure& error,
                                                          FailureKind kind, Clock::time_point now) {
        std::vector<std::function<void()>> tells;
        if (module.queue.empty())
            return tells;
        Outcome outcome = std::move(module.current);
        module.current = {};
        outcome.failure = kind;
        outcome.error = error;
        outcome.endedAt = now;
        tells.push_back(
            [handler = std::move(module.queue.front().handler), outcome] { handler(outcome); });
        module.queue.erase(module.queue.begin());
        std::vector<Queued> kept;
        for (auto& queued : module.queue) {
            if (queued.options.ignoreBackoff) {
                kept.push_back(std::move(queued));
                continue;
            }
            Outcome refused;
            refused.failure = FailureKind::BackingOff;
            refused.error.text = BackingOffText;
            refused.endedAt = now;
            tells.push_back([handler = std::move(queued.handler), refused] { handler(refused); });
        }
        module.queue = std::move(kept);
        return tells;
    }

    Clock::duration BackoffDelay(int failures) const {
        const Clock::duration longest = std::max(backoff.longest, backoff.first);
        Clock::duration delay = backoff.first;
        for (int i = 1; i < failures && delay < longest; ++i)
            delay *= 2;
        return std::min(delay, longest);
    }

    void CloseSession(Module& module) {
        Unwatch(module); // before the socket closes, while its number is its own
        module.session.Close();
        if (module.lookup)
            resolver.Cancel(*std::exchange(module.lookup, std::nullopt));
        ClearDeadline(module);
    }

    void SetDeadline(Module& module, Clock::time_point deadline) {
        if (!module.queue.empty() && module.queue.front().options.deadline)
            deadline = std::min(deadline, *module.queue.front().options.deadline);
        ClearDeadline(module);
        const auto id = static_cast<ModuleId>(&module - modules.data());
        module.deadline = loop.At(deadline, [this, id] {
            At(id).deadline.reset();
            ExpireDeadline(id);
        });
    }

    void ClearDeadline(Module& module) {
        if (module.deadline)
            loop.Cancel(*std::exchange(module.deadline, std::nullopt));
    }

    void ExpireDeadline(ModuleId id) {
        const Module& module = At(id);
        if (module.lookup)
            return Fail(id, LookupFailure(WSATRY_AGAIN));
        const bool connecting = module.session.CurrentPhase() == ModuleSession::Phase::Connecting;
        Fail(id, {0, connecting ? TcpErrorText::ConnectTimeout : TcpErrorText::ReadTimeout});
    }

    // Only while the session still holds the descriptor: one the session closed itself left the
    // epoll set with it, and its number may be another's already (a handler told of the line
    // before the failure may have opened one).
    void Unwatch(Module& module) {
        if (module.watchedFd >= 0 && module.watchedFd == module.session.Fd())
            loop.Unwatch(module.watchedFd);
        module.watchedFd = -1;
    }

    void UpdateWatch(ModuleId id) {
        Module& module = At(id);
        const int fd = module.session.Fd();
        if (fd != module.watchedFd)
            Unwatch(module);
        if (fd < 0)
            return;
        const bool writable = module.session.WantsWrite();
        if (fd == module.watchedFd)
            return loop.WatchWritable(fd, writable);
        loop.Watch(fd, writable, [this, id, generation = module.generation](std::uint32_t events) {
            if (modules[id].live && modules[id].generation == generation)
                OnReady(id, events);
        });
        module.watchedFd = fd;
    }
};

ModulePool::ModulePool(EventLoop& loop, HostResolver& resolver, SessionLimits limits,
                       BackoffPolicy backoff)
    : impl_(std::make_unique<Impl>(loop, resolver, limits, backoff)) {}

ModulePool::~ModulePool() = default;

ModuleId ModulePool::Add(const ModuleAddress& address) {
    return impl_->Add(address, impl_->limits, {});
}

ModuleId ModulePool::Add(const ModuleAddress& address, SessionLimits limits, AddressCheck check) {
    return impl_->Add(address, limits, std::move(check));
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

void ModulePool::OnConnectionStep(ConnectionStepHandler handler) {
    impl_->connectionStep = std::move(handler);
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

} // namespace quenlo::engine
