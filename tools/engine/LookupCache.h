#pragma once

#include "EventLoop.h"
#include "LinkFailure.h"
#include "SocketAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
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

// What the look-ups found, kept until each answer's end, for a bounded number of names. Shared by
// the resolvers of a process's loops, so that a name is looked up once for all of them: every
// call thread-safe (a lock held only while the maps are read or written).
class LookupCache {
public:
    explicit LookupCache(std::size_t mostNames) : mostNames_(mostNames) {}

    // By the name's key (lower case); none when unknown or expired.
    std::optional<LookupResult> Find(const std::string& key);
    void Store(const std::string& key, const LookupResult& result, Clock::duration keepFor);
    std::size_t Size() const;

private:
    struct Cached {
        LookupResult result;
        std::pair<Clock::time_point, std::uint64_t> expiry; // its key in byExpiry_
    };

    const std::size_t mostNames_;
    mutable std::mutex mutex_; // guards all below
    std::unordered_map<std::string, Cached> cache_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::string> byExpiry_;
    std::uint64_t lastCached_ = 0;
};

} // namespace quenlo::engine
