#include "BlockingWorkers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quenlo::exporter {

struct BlockingWorkers::Shared {
    std::size_t queueLimit = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue; // guarded by mutex
    bool closed = false;   // guarded by mutex
};

BlockingWorkers::BlockingWorkers(std::size_t workers, std::size_t queueLimit)
    : shared_(std::make_shared<Shared>()) {
    shared_->queueLimit = queueLimit;
    for (std::size_t i = 0; i < workers; ++i) {
        std::thread([shared = shared_] {
            std::unique_lock lock(shared->mutex);
            for (;;) {
                // Unbounded wait: a worker has nothing to do until a job or the close comes.
                shared->wake.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
                if (shared->closed)
                    return;
                Job job = std::move(shared->queue.front());
                shared->queue.pop_front();
                lock.unlock();
                Completion completion = job();
                job = nullptr;
                lock.lock();
                if (shared->closed)
                    return;
                if (completion)
                    completion();
            }
        }).detach();
    }
}

BlockingWorkers::~BlockingWorkers() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->queue.clear();
    shared_->wake.notify_all();
}

bool BlockingWorkers::Submit(Job job) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed || shared_->queue.size() >= shared_->queueLimit)
        return false;
    shared_->queue.push_back(std::move(job));
    shared_->wake.notify_one();
    return true;
}

} // namespace quenlo::exporter
