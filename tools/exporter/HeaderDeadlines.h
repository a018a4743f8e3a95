#pragma once

#include <chrono>
#include <unordered_map>

namespace quenlo::exporter {

// A whole-request deadline for the request line and headers of every connection: unlike an idle
// time-out, a byte now and then does not push it back. An overdue connection's socket is shut
// down, which the HTTP library then sees as the client's close, at its next turn.
class HeaderDeadlines {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Allowed{10};

    // A connection (by its socket) starts waiting for a request: on accept, and after each answer.
    void Await(const void* connection, int fd, Clock::time_point now);
    // No deadline: its headers are in (until its next request), or its socket is to be closed.
    void Clear(const void* connection);
    // Shuts down every socket whose headers are overdue; the number cut.
    std::size_t CutOverdue(Clock::time_point now);

private:
    struct Waiting {
        int fd = -1;
        Clock::time_point deadline;
    };
    std::unordered_map<const void*, Waiting> waiting_;
};

} // namespace quenlo::exporter
