/*
 * Each look-up is a job on the worker pool, where Resolve turns a thrown socket error into a
 * LinkFailure, so that the callback gets either outcome as a value.
 */
#include "NameResolver.h"

#include "HostAddress.h"
#include "SocketErrors.h"
#include "TcpErrors.h"

namespace quenlo::exporter {

namespace {

NameResolver::Result Resolve(const std::string& host) {
    try {
        return ResolveHostAddress(host);
    } catch (const ETcpSocketError& error) {
        return LinkFailure{error.Number(), error.what()};
    }
}

} // namespace

bool NameResolver::LookUp(std::string host, std::chrono::steady_clock::time_point deadline,
                          Done done) {
    return workers_.Submit(
        [host = std::move(host), deadline,
         done = std::move(done)]() -> quenlo::engine::BlockingWorkers::Completion {
            // Tested when a worker takes the job, so the time spent queued counts against the
            // deadline.
            if (std::chrono::steady_clock::now() >= deadline)
                return {}; // its caller has answered already
            return [done, result = Resolve(host)] { done(result); };
        });
}

} // namespace quenlo::exporter
