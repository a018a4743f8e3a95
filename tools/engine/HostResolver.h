#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>

namespace quenlo::engine {

// What a look-up found: the address, or the failure's message and Windows Sockets number.
struct LookupResult {
    in_addr address{};
    std::string error; // Windows-1252; empty on success
    int errorNumber = 0;

    bool Succeeded() const { return errorNumber == 0; }
};

// Looks names up on threads of its own, so that an event loop never waits on a name server: a
// name server that does not answer holds a look-up thread, never the loop. Each result is handed
// back through `deliver` (a loop's Post), never after the resolver is destroyed.
class HostResolver {
public:
    using Deliver = std::function<void(std::function<void()>)>;
    using Done = std::function<void(const LookupResult&)>;

    explicit HostResolver(Deliver deliver);
    // Returns at once: a look-up still under way finishes on its thread and is dropped.
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // Thread-safe; `done` runs where `deliver` puts it.
    void Resolve(const std::string& host, Done done);

private:
    struct Shared;
    // A look-up thread: takes names from the queue until the resolver ends.
    static void Serve(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

} // namespace quenlo::engine
