#include "HeaderDeadlines.h"

#include <sys/socket.h>

namespace quenlo::exporter {

void HeaderDeadlines::Await(const void* connection, int fd, Clock::time_point now) {
    waiting_[connection] = {fd, now + Allowed};
}

void HeaderDeadlines::Clear(const void* connection) {
    waiting_.erase(connection);
}

std::size_t HeaderDeadlines::CutOverdue(Clock::time_point now) {
    // The library closes a socket only after telling Clear, so each one here is still open.
    std::size_t cut = 0;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.deadline <= now) {
            shutdown(it->second.fd, SHUT_RDWR);
            it = waiting_.erase(it);
            ++cut;
        } else {
            ++it;
        }
    }
    return cut;
}

} // namespace quenlo::exporter
