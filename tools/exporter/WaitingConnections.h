#pragma once

#include "TlsHandshake.h"
#include "WaitingTally.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace quenlo::exporter {

// The connections that owe the exporter a request: their TLS handshake, then their request line
// and headers. Each has whole-request deadlines (unlike an idle time-out, a byte now and then
// does not push them back): its handshake within a few seconds of the accept, its headers
// within 10 s. And there are only so many of them for all client addresses together: past the
// bound, the oldest connection of the address that holds the most is cut, so that a client
// that completes its requests (Prometheus) always gets in, whatever others leave hanging. A cut
// connection's socket is shut down, which the HTTP library then sees as the client's close, at
// its next turn. One per loop, on its thread, the bound counted for the process as a whole by a
// tally the loops share: past it, the busiest address of the process loses its oldest connection
// on the loop that took the one too many, or at the next sweep of a loop that holds one.
class WaitingConnections {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds HandshakeAllowed{3};
    static constexpr std::chrono::seconds HeadersAllowed{10};
    static constexpr std::size_t MostWaiting = 192; // for the process

    // The tally, of MostWaiting, outlives this.
    explicit WaitingConnections(WaitingTally& tally) : tally_(tally) {}

    // A connection (by its socket) starts waiting for a request, from a client address (any
    // bytes that tell addresses apart): on accept, and after each answer. A handshake still to
    // be done is given as its bound, which tells when it is done.
    void Await(const void* connection, int fd, const std::string& client, Clock::time_point now,
               const TlsHandshake* handshake = nullptr);
    // No deadline: its headers are in (until its next request), or its socket is to be closed.
    void Clear(const void* connection);
    // Shuts down every socket whose handshake or headers are overdue; the number cut.
    std::size_t CutOverdue(Clock::time_point now);

    std::size_t Count() const { return waiting_.size(); }

private:
    struct Waiting {
        int fd = -1;
        std::string client;
        Clock::time_point since;
        const TlsHandshake* handshake = nullptr; // until it is seen done
    };
    // Its oldest connection here; false when it has none here.
    bool CutOldestOf(const std::string& client);
    void Cut(std::unordered_map<const void*, Waiting>::iterator connection);

    WaitingTally& tally_;
    std::unordered_map<const void*, Waiting> waiting_;
};

} // namespace quenlo::exporter
