#include "CredentialTurns.h"

namespace quenlo::exporter {

bool CredentialTurns::Add(const std::string& client, Start start) {
    auto& queue = waiting_[client];
    if (queue.size() >= WaitingPerClient || count_ >= MostWaiting) {
        if (queue.empty())
            waiting_.erase(client);
        return false;
    }
    if (queue.empty())
        turns_.push_back(client);
    queue.push_back(std::move(start));
    ++count_;
    if (!running_)
        StartNext();
    return true;
}

void CredentialTurns::Done() {
    running_ = false;
    StartNext();
}

void CredentialTurns::StartNext() {
    if (turns_.empty())
        return;
    const std::string client = std::move(turns_.front());
    turns_.pop_front();
    auto& queue = waiting_[client];
    Start start = std::move(queue.front());
    queue.pop_front();
    if (queue.empty())
        waiting_.erase(client);
    else
        turns_.push_back(client);
    --count_;
    running_ = true;
    start();
}

} // namespace quenlo::exporter
