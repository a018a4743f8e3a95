#pragma once

#include "EventLoop.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace quenlo::engine {

// A few threads for calls that block and cannot be interrupted (a bcrypt check), so that they
// never run on a loop's thread, with a bounded queue. A thread starts only when a job finds none
// idle, up to the bound: a program that never needs one runs without. Each job's result is handed
// back to the loop: its `done` runs on the loop's thread, and only while the workers are open, so
// nothing is called once they are destroyed.
class BlockingWorkers {
public:
    // The loop outlives the workers.
    BlockingWorkers(EventLoop& loop, std::size_t mostThreads, std::size_t queueLimit);
    // Does not wait: a job under way cannot be interrupted, and a stop must not wait for it.
    // Workers end after their current job and hand nothing more back.
    ~BlockingWorkers();
    BlockingWorkers(const BlockingWorkers&) = delete;
    BlockingWorkers& operator=(const BlockingWorkers&) = delete;

    // `work()` on a worker, then `done(result)` on the loop's thread. False when the queue is
    // full: the caller answers at once. Thread-safe.
    template <typename Work, typename Done> bool Run(Work work, Done done) {
        return Submit([work = std::move(work), done = std::move(done)]() mutable -> Completion {
            return [done = std::move(done), result = work()] { done(result); };
        });
    }

private:
    using Completion = std::function<void()>;
    using Job = std::function<Completion()>;
    bool Submit(Job job);

    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace quenlo::engine
