#pragma once

#include "EventLoop.h"
#include "LookupCache.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace quenlo::engine {

// The process's name look-ups, on its event loop with c-ares: no thread, and nothing that waits.
// Each name being looked up has a c-ares channel of its own, made from the system's resolver
// configuration and hosts file, its sockets watched by the loop and its time-outs the loop's
// timers; the callers of one name share its look-up, and the look-up ends (its queries and
// sockets with it) once the last of them has cancelled, so that a name whose server does not
// answer costs only those who asked for it, and no more than their own wait. What c-ares finds is
// kept a short while, so that a thousand modules of one name ask once; in a cache that the
// resolvers of a process's other loops may share. Every call on the loop's thread.
class HostResolver {
public:
    using Done = std::function<void(const LookupResult&)>;
    using Ticket = std::uint64_t;

    // The loop outlives the resolver. No cache given: one of its own, of the policy's size.
    explicit HostResolver(EventLoop& loop, LookupCachePolicy policy = {},
                          std::shared_ptr<LookupCache> cache = nullptr);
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
