/*
 * Runs one check at a time, rotating over the clients that have some waiting. Between calls, a
 * client stands in turns_ once exactly while its queue in waiting_ holds something.
 */
#include "CredentialTurns.h"

namespace quenlo::exporter {

bool CredentialTurns::Add(const std::string& client, Start start) {
    Start next;
    {
        const std::lock_guard lock(mutex_);
        auto& queue = waiting_[client];
        if (queue.size() >= WaitingPerClient || count_ >= MostWaiting) {
            // The lookup above created an entry for a new client; it must not stay behind empty.
            if (queue.empty())
                waiting_.erase(client);
            return false;
        }
        if (queue.empty())
            turns_.push_back(client);
        queue.push_back(std::move(start));
        ++count_;
        if (!running_)
            next = TakeNext();
    }
    if (next)
        next();
    return true;
}

void CredentialTurns::Done() {
    Start next;
    {
        const std::lock_guard lock(mutex_);
        running_ = false;
        next = TakeNext();
    }
    if (next)
        next();
}

CredentialTurns::Start CredentialTurns::TakeNext() {
    if (turns_.empty())
        return {};
    const std::string client = std::move(turns_.front());
    turns_.pop_front();
    auto& queue = waiting_[client];
    Start start = std::move(queue.front());
    queue.pop_front();
    // A client with more waiting goes to the back: with a1, a2 and b1 waiting in that order, a1
    // runs, then b1, then a2.
    if (queue.empty())
        waiting_.erase(client);
    else
        turns_.push_back(client);
    --count_;
    running_ = true;
    return start;
}

} // namespace quenlo::exporter
