#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

namespace quenlo::engine {

// A few threads for calls that block and cannot be interrupted (a bcrypt check),
// so that they never run on a loop's thread, with a bounded queue. A thread starts only when a
// job finds none idle, up to the bound: a program that never needs one runs without. A job runs
// unlocked and returns what to do with its result; that runs (on the worker) only while the
// workers are open, so nothing is called once they are destroyed.
class BlockingWorkers {
public:
    using Completion = std::function<void()>; // may be empty: nothing to do
    using Job = std::function<Completion()>;
    static constexpr std::size_t Unbounded = std::numeric_limits<std::size_t>::max();

    BlockingWorkers(std::size_t mostThreads, std::size_t queueLimit);
    // Does not wait: a job under way cannot be interrupted, and a stop must not wait for it.
    // Workers end after their current job and complete nothing more.
    ~BlockingWorkers();
    BlockingWorkers(const BlockingWorkers&) = delete;
    BlockingWorkers& operator=(const BlockingWorkers&) = delete;

    // Thread-safe. False when the queue is full: the caller answers at once.
    bool Submit(Job job);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace quenlo::engine
