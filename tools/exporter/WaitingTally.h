#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quenlo::exporter {

// The connections that owe a request, counted for the whole process by client address, so that
// each loop's WaitingConnections holds the process's bound: past it, the busiest address of the
// process is the one whose connections are cut, by the loops that hold some. Thread-safe (a lock
// held while the counts are read or written).
class WaitingTally {
public:
    explicit WaitingTally(std::size_t most) : most_(most) {}

    // A connection of the address starts waiting: the busiest address when the process is now
    // past its bound.
    std::optional<std::string> Added(const std::string& client);
    void Removed(const std::string& client);
    // The busiest address while the process is past its bound.
    std::optional<std::string> BusiestIfOver() const;

private:
    std::optional<std::string> BusiestIfOverLocked() const;

    const std::size_t most_;
    mutable std::mutex mutex_; // guards the two below
    std::size_t count_ = 0;
    std::unordered_map<std::string, std::size_t> byClient_;
};

} // namespace quenlo::exporter
