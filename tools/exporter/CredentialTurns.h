#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quenlo::exporter {

// Password checks in turn by client address: one check at a time, the next one taken from the
// next address that has one waiting, so that an address sending wrong passwords by the hundred
// delays another's first authentication by one check, not by its whole queue. Each address may
// have a few checks waiting, all addresses together a bounded number. One for the process, shared
// by its loops: thread-safe, a check starting on the thread that added it or that ended the one
// before it (outside the lock), so that a check's `start` only hands it to a thread-safe queue.
class CredentialTurns {
public:
    static constexpr std::size_t WaitingPerClient = 8;
    static constexpr std::size_t MostWaiting = 256;

    // Starts a check; it calls Done once it has ended.
    using Start = std::function<void()>;
    // False when the client's share or the whole queue is full: the caller answers at once.
    bool Add(const std::string& client, Start start);
    // The check under way has ended: the next one starts.
    void Done();

private:
    // The next check to start, taken under the lock; none when none waits.
    Start TakeNext();

    std::mutex mutex_;                                 // guards all below
    std::map<std::string, std::deque<Start>> waiting_; // by client address
    std::deque<std::string> turns_;                    // addresses with a check waiting, in turn
    std::size_t count_ = 0;
    bool running_ = false;
};

} // namespace quenlo::exporter
