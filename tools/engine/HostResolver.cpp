#include "HostResolver.h"

#include "HostAddress.h"
#include "SocketErrors.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quenlo::engine {

namespace {
// Enough that one name whose server never answers does not hold up the others; threads start
// only when look-ups wait, so a fleet given by addresses has none.
constexpr std::size_t MostLookupThreads = 4;
} // namespace

// Kept alive by the look-up threads as well, so that one still in a look-up when the resolver
// goes finds its queue and its `closed` flag.
struct HostResolver::Shared {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::pair<std::string, Done>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool closed = false;
    Deliver deliver;
};

HostResolver::HostResolver(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

HostResolver::~HostResolver() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->queue.clear();
    }
    shared_->work.notify_all();
}

void HostResolver::Resolve(const std::string& host, Done done) {
    bool startThread = false;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->queue.emplace_back(host, std::move(done));
        if (shared_->idle == 0 && shared_->threads < MostLookupThreads) {
            ++shared_->threads;
            startThread = true;
        }
    }
    if (startThread)
        std::thread([shared = shared_] { Serve(shared); }).detach();
    else
        shared_->work.notify_one();
}

void HostResolver::Serve(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        // Without a bound: an idle thread waits for work or for the resolver's end.
        shared->work.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
        --shared->idle;
        if (shared->closed)
            return;
        auto [host, done] = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        LookupResult result;
        if (const int failure = LookUpHostAddress(host, result.address); failure != 0) {
            result.errorNumber = failure;
            result.error = LookupErrorMessage(failure);
        }
        lock.lock();
        // Under the lock, so that the resolver's end and a delivery never cross.
        if (shared->closed)
            return;
        shared->deliver([done = std::move(done), result] { done(result); });
    }
}

} // namespace quenlo::engine
