/*
 * Counts the waiting connections in total and by client address under one lock, and names the
 * address with the highest count once the total is past the bound.
 */
#include "WaitingTally.h"

#include <algorithm>

namespace quenlo::exporter {

std::optional<std::string> WaitingTally::Added(const std::string& client) {
    const std::lock_guard lock(mutex_);
    ++count_;
    ++byClient_[client];
    return BusiestIfOverLocked();
}

void WaitingTally::Removed(const std::string& client) {
    const std::lock_guard lock(mutex_);
    const auto found = byClient_.find(client);
    // An address without a count leaves the total alone, so count_ stays the sum of byClient_.
    if (found == byClient_.end())
        return;
    --count_;
    if (--found->second == 0)
        byClient_.erase(found);
}

std::optional<std::string> WaitingTally::BusiestIfOver() const {
    const std::lock_guard lock(mutex_);
    return BusiestIfOverLocked();
}

std::optional<std::string> WaitingTally::BusiestIfOverLocked() const {
    if (count_ <= most_)
        return std::nullopt;
    // Past the bound the map cannot be empty, so max_element has an entry to give.
    return std::max_element(byClient_.begin(), byClient_.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

} // namespace quenlo::exporter
