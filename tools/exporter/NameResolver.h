#pragma once

#include "ProbeQuery.h"

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace quenlo::exporter {

// Host names looked up on threads of their own, so that a resolver that does not answer holds
// up no request. A few workers and a bounded queue: a name waits its turn, and a name whose
// deadline has passed before its turn is not looked up at all.
class NameResolver {
public:
    using Result = std::variant<in_addr, ProbeFailure>;
    // Called on a worker thread, once per accepted name.
    using Done = std::function<void(const Result&)>;

    NameResolver();
    // Does not wait: a look-up under way cannot be interrupted, and a stop must not wait for the
    // resolver. Workers end after their current look-up and call nothing more.
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // False when the queue is full: the caller answers at once.
    bool LookUp(std::string host, std::chrono::steady_clock::time_point deadline, Done done);

    static constexpr std::size_t Workers = 4;
    static constexpr std::size_t QueueLimit = 256;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace quenlo::exporter
