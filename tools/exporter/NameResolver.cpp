#include "NameResolver.h"

#include "HostAddress.h"
#include "SocketErrors.h"
#include "TcpErrors.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quenlo::exporter {

struct NameResolver::Shared {
    struct Job {
        std::string host;
        std::chrono::steady_clock::time_point deadline;
        Done done;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue; // guarded by mutex
    bool closed = false;   // guarded by mutex
};

namespace {

NameResolver::Result Resolve(const std::string& host) {
    try {
        return ResolveHostAddress(host);
    } catch (const ETcpSocketError& error) {
        return ProbeFailure{error.what(), error.Number()};
    }
}

} // namespace

NameResolver::NameResolver() : shared_(std::make_shared<Shared>()) {
    for (std::size_t i = 0; i < Workers; ++i) {
        std::thread([shared = shared_] {
            std::unique_lock lock(shared->mutex);
            for (;;) {
                // Unbounded wait: a worker has nothing to do until a name or the close comes.
                shared->wake.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
                if (shared->closed)
                    return;
                Shared::Job job = std::move(shared->queue.front());
                shared->queue.pop_front();
                if (std::chrono::steady_clock::now() >= job.deadline)
                    continue; // its caller has answered already
                lock.unlock();
                const Result result = Resolve(job.host);
                lock.lock();
                if (shared->closed)
                    return;
                job.done(result);
            }
        }).detach();
    }
}

NameResolver::~NameResolver() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->queue.clear();
    shared_->wake.notify_all();
}

bool NameResolver::LookUp(std::string host, std::chrono::steady_clock::time_point deadline,
                          Done done) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed || shared_->queue.size() >= QueueLimit)
        return false;
    shared_->queue.push_back({std::move(host), deadline, std::move(done)});
    shared_->wake.notify_one();
    return true;
}

} // namespace quenlo::exporter
