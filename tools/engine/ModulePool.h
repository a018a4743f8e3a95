#pragma once

#include "EventLoop.h"
#include "HostResolver.h"
#include "LinkFailure.h"
#include "ModuleAddress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quenlo::engine {

// How long a connection attempt (connect and greeting) and each reply may take.
struct SessionLimits {
    std::chrono::milliseconds connectTimeout{300};
    std::chrono::milliseconds readTimeout{5000};
};

// After consecutive failures a module is not tried again before its failed request's issue time
// plus first x 2^(failures - 1), at most max(longest, first).
struct BackoffPolicy {
    Clock::duration first = std::chrono::seconds(1);
    Clock::duration longest = std::chrono::seconds(30);
};

enum class FailureKind {
    None,
    Exchange,       // the connection or the exchange failed: error is the client's own text
    BackingOff,     // refused unsent: the module waits to be reconnected
    QueueFull,      // refused unsent: too many requests already wait for this module
    Removed,        // the module was removed before the reply
    AddressRefused, // refused unsent: the module's address check refused its address
};

// What became of one request. Texts are Windows-1252 bytes, as the module and the client give them.
struct Outcome {
    std::optional<std::string> reply; // the reply line when the exchange succeeded
    FailureKind failure = FailureKind::None;
    // The failure's text, empty on success, and its socket error number (0 for a failure that has
    // none: a time-out, a graceful close, a refusal of the pool's own).
    LinkFailure error;
    bool sent = false; // the request reached the socket
    Clock::time_point sentAt;
    std::chrono::system_clock::time_point sentWallTime;
    Clock::time_point endedAt;
    // How long this request waited for a connection and its greeting, when it had to.
    std::optional<Clock::duration> connectDuration;

    bool Succeeded() const { return reply.has_value(); }
    Clock::duration ExchangeDuration() const { return sent ? endedAt - sentAt : Clock::duration{}; }
};

using ModuleId = std::uint32_t;
// Told the address a module's host stands for, after its look-up and before each connection:
// false refuses the address, and the connection is not made.
using AddressCheck = std::function<bool(in_addr)>;
using OutcomeHandler = std::function<void(const Outcome&)>;
using IdleFailureHandler = std::function<void(ModuleId, const LinkFailure& error)>;

enum class ModuleState {
    Closed,     // not connected; the next request connects
    Connecting, // connect or greeting under way
    Ready,      // connected, nothing in flight
    Exchanging, // a request is in flight
    BackingOff, // failed; RetryAt() says when it may be tried again
};

// The steps of a connection attempt, for a trace of one (a probe's transcript).
enum class ConnectionStep {
    LookingUp,  // detail: the host's name
    LookedUp,   // detail: the dotted address it stands for
    Connecting, // detail: the dotted address and port, once the address check let it through
    Connected,  // the TCP connection is made; the greeting is awaited
};
using ConnectionStepHandler =
    std::function<void(ModuleId, ConnectionStep step, const std::string& detail)>;

struct RequestOptions {
    // The time the request stands for (a tick, a scrape): back-off delays count from it.
    std::optional<Clock::time_point> issuedAt;
    // The request ends by then, connection included, whatever the limits allow.
    std::optional<Clock::time_point> deadline;
    // An operator's command is worth one attempt even while the module backs off.
    bool ignoreBackoff = false;
};

// Sessions to many modules on one event loop: non-blocking connections watched by the loop, with
// the connect and read time-outs as its timers, so that a slow or dead module never holds up
// another. Each module's requests go out one at a time, each after the previous reply; a module
// that fails is not tried again before its back-off ends. Request and Connect only queue: every
// step they start, and so every handler, runs from the loop, never inside the call that queued
// the request (a refusal too). Every call on the loop's thread.
class ModulePool {
public:
    // The loop and the resolver (the process's one, shared by everything on the loop) outlive
    // the pool.
    ModulePool(EventLoop& loop, HostResolver& resolver, SessionLimits limits = {},
               BackoffPolicy backoff = {});
    ~ModulePool();
    ModulePool(const ModulePool&) = delete;
    ModulePool& operator=(const ModulePool&) = delete;

    // Nothing is looked up here: a host name is looked up at each connection, on the loop
    // through the resolver and bounded by the read time-out; a failed look-up fails that attempt
    // with its own text ("Erreur de socket # 11001" and the others of its family) and is retried
    // as any failed connection.
    ModuleId Add(const ModuleAddress& address);
    ModuleId Add(const ModuleAddress& address, SessionLimits limits, AddressCheck check = {});
    // Closes the connection; queued requests fail with FailureKind::Removed. The id may be reused.
    void Remove(ModuleId id);
    // Starts connecting (from the loop) with nothing queued, so that the first request finds the
    // greeting done; the module is Connecting from this call on.
    void Connect(ModuleId id);
    void Request(ModuleId id, std::string request, OutcomeHandler handler,
                 RequestOptions options = {});
    // Told of a failure while nothing was in flight: a module that closed, or sent bytes that no
    // request asked for (while idle, or after a reply in the same receive: the reply is told
    // first, then the connection ends), or a Connect that failed.
    void OnIdleFailure(IdleFailureHandler handler);
    // Told of each module's greeting line, for a trace of the dialogue.
    void OnGreeting(std::function<void(ModuleId, const std::string& line)> handler);
    // Told of each step of each connection attempt as it is taken; the handler must not call the
    // pool.
    void OnConnectionStep(ConnectionStepHandler handler);

    ModuleState State(ModuleId id) const;
    Clock::time_point RetryAt(ModuleId id) const;
    std::size_t Pending(ModuleId id) const; // queued requests, the one in flight included
    const std::string& Label(ModuleId id) const;
    std::size_t OpenConnections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quenlo::engine
