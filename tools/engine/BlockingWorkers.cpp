#include "BlockingWorkers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quenlo::engine {

// Kept alive by the workers as well, so that one still in a job when the workers are destroyed
// finds its queue and its `closed` flag.
struct BlockingWorkers::Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(EventLoop& eventLoop) : loop(eventLoop) {}

    EventLoop& loop;
    std::size_t mostThreads = 0;
    std::size_t queueLimit = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;   // guarded by mutex
    std::size_t threads = 0; // guarded by mutex
    std::size_t idle = 0;    // guarded by mutex
    bool closed = false;     // guarded by mutex

    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            // Unbounded wait: a worker has nothing to do until a job or the close comes.
            wake.wait(lock, [&] { return closed || !queue.empty(); });
            --idle;
            if (closed)
                return;
            Job job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            Completion completion = job();
            job = nullptr;
            lock.lock();
            // Posted under the lock, so that the close and a hand-over never cross: the loop is
            // still there while the workers are open.
            if (closed)
                return;
            loop.Post([shared = shared_from_this(), completion = std::move(completion)] {
                if (!shared->Closed())
                    completion();
            });
        }
    }

    bool Closed() {
        const std::lock_guard lock(mutex);
        return closed;
    }
};

BlockingWorkers::BlockingWorkers(EventLoop& loop, std::size_t mostThreads, std::size_t queueLimit)
    : shared_(std::make_shared<Shared>(loop)) {
    shared_->mostThreads = mostThreads;
    shared_->queueLimit = queueLimit;
}

BlockingWorkers::~BlockingWorkers() {
    const std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->queue.clear();
    shared_->wake.notify_all();
}

bool BlockingWorkers::Submit(Job job) {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->closed || shared_->queue.size() >= shared_->queueLimit)
        return false;
    shared_->queue.push_back(std::move(job));
    if (shared_->idle < shared_->queue.size() && shared_->threads < shared_->mostThreads) {
        ++shared_->threads;
        std::thread([shared = shared_] { shared->Work(); }).detach();
    } else {
        shared_->wake.notify_one();
    }
    return true;
}

} // namespace quenlo::engine
