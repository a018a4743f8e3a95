#pragma once

#include "EventLoop.h"
#include "LinkFailure.h"
#include "SocketAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace quenlo::engine {

// What a look-up found: the name's IPv4 address, or the failure with its Windows Sockets number
// (11001 to 11004) and its text.
using LookupResult = std::variant<in_addr, LinkFailure>;

// How long what a look-up found is kept, and for how many names at most (the entries nearest
// their end go first when full).
struct LookupCachePolicy {
    Clock::duration answersFor = std::chrono::seconds(10); // less when the answer's TTL says less
    Clock::duration failuresFor = std::chrono::seconds(5); // a name server's "no", or its silence
    std::size_t mostNames = 4096;
};

// The process's name look-ups, on its event loop with c-ares: no thread, and nothing that waits.
// Each name being looked up has a c-ares channel of its own, made from the system's resolver
// configuration and hosts file, its sockets watched by the loop and its time-outs the loop's
// timers; the callers of one name share its look-up, and the look-up ends (its queries and
// sockets with it) once the last of them has cancelled, so that a name whose server does not
// answer costs only those who asked for it, and no more than their own wait. What c-ares finds is
// kept a short while, so that a thousand modules of one name ask once. Every call on the loop's
// thread.
class HostResolver {
public:
    using Done = std::function<void(const LookupResult&)>;
    using Ticket = std::uint64_t;

    // The loop outlives the resolver.
    explicit HostResolver(EventLoop& loop, LookupCachePolicy policy = {});
    ~HostResolver(); // ends every look-up; calls nothing
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // `done` runs once, from the loop, never inside this call, unless cancelled first.
    Ticket Resolve(const std::string& host, Done done);
    // `done` is not called; a ticket already done or cancelled is ignored.
    void Cancel(Ticket ticket);

    std::size_t LookupsUnderWay() const; // names whose look-up has not ended
    std::size_t CachedNames() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quenlo::engine
