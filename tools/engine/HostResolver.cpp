#include "HostResolver.h"

#include "HostAddress.h"
#include "SocketErrors.h"

namespace quenlo::engine {

void HostResolver::Resolve(const std::string& host, Done done) {
    workers_.Submit([this, host, done = std::move(done)]() -> BlockingWorkers::Completion {
        LookupResult result;
        if (const int failure = LookUpHostAddress(host, result.address); failure != 0)
            result.failure = LookupFailure(failure);
        // Run by the workers only while they are open, so `this` is still there.
        return [this, done, result] { deliver_([done, result] { done(result); }); };
    });
}

} // namespace quenlo::engine
