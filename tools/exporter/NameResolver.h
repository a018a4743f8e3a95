#pragma once

#include "BlockingWorkers.h"
#include "LinkFailure.h"

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>
#include <variant>

namespace quenlo::exporter {

// Host names looked up on threads of their own, so that a resolver that does not answer holds
// up no request. A few workers and a bounded queue: a name waits its turn, and a name whose
// deadline has passed before its turn is not looked up at all. Once destroyed, it calls nothing.
class NameResolver {
public:
    using Result = std::variant<in_addr, LinkFailure>;
    // Called on a worker thread once the name is looked up; not when its deadline passed first.
    using Done = std::function<void(const Result&)>;

    NameResolver() : workers_(Workers, QueueLimit) {}

    // False when the queue is full: the caller answers at once.
    bool LookUp(std::string host, std::chrono::steady_clock::time_point deadline, Done done);

    static constexpr std::size_t Workers = 4;
    static constexpr std::size_t QueueLimit = 256;

private:
    quenlo::engine::BlockingWorkers workers_;
};

} // namespace quenlo::exporter
