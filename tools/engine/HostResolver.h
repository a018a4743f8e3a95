#pragma once

#include "BlockingWorkers.h"
#include "LinkFailure.h"

#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>

namespace quenlo::engine {

// What a look-up found: the address, or the failure's Windows Sockets number and message.
struct LookupResult {
    in_addr address{};
    std::optional<LinkFailure> failure;

    bool Succeeded() const { return !failure; }
};

// Looks names up on worker threads, so that an event loop never waits on a name server: a name
// server that does not answer holds a worker, never the loop. Each result is handed back
// through `deliver` (a loop's Post), never after the resolver is destroyed.
class HostResolver {
public:
    using Deliver = std::function<void(std::function<void()>)>;
    using Done = std::function<void(const LookupResult&)>;

    explicit HostResolver(Deliver deliver) : deliver_(std::move(deliver)) {}

    // Thread-safe; `done` runs where `deliver` puts it.
    void Resolve(const std::string& host, Done done);

private:
    // Enough that one name whose server never answers does not hold up the others. No queue
    // bound: a pool looks each name up once for all its modules.
    static constexpr std::size_t MostLookupThreads = 4;

    Deliver deliver_;
    // Last, so that it closes first: a look-up still under way finishes on its thread and is
    // dropped.
    BlockingWorkers workers_{MostLookupThreads, BlockingWorkers::Unbounded};
};

} // namespace quenlo::engine
