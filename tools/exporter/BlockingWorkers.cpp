#include "BlockingWorkers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quenlo::exporter {

struct BlockingWorkers::Shared {
    std::size_t workers = 0;
    std::size_t queueLimit = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue; // guarded by mutex
    bool started = false;  // guarded by mutex
    bool closed = false;   // guarded by mutex

    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            // Unbounded wait: a worker has nothing to do until a job or the close comes.
            wake.wait(lock, [&] { return closed || !queue.empty(); });
            if (closed)
                return;
            Job job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            Completion completion = job();
            job = nullptr;
            lock.lock();
            if (closed)
                return;
            if (completion)
                completion();
        }
    }
};

BlockingWorkers::BlockingWorkers(std::size_t workers, std::size_t queueLimit)
    : shared_(std::make_shared<Shared>()) {
    shared_->workers = workers;
    shared_->queueLimit = queueLimit;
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
    // The threads start with the first job: a program that never needs them runs without.
    if (!shared_->started) {
        shared_->started = true;
        for (std::size_t i = 0; i < shared_->workers; ++i)
            std::thread([shared = shared_] { shared->Work(); }).detach();
    }
    shared_->queue.push_back(std::move(job));
    shared_->wake.notify_one();
    return true;
}

} // namespace quenlo::exporter
