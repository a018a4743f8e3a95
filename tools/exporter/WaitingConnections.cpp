/*
 * Keeps a deadline entry for each connection that owes a request, and shuts down the sockets that
 * run late or put the process past its shared bound. Await and Clear keep the map and the tally in
 * step, one count for each entry, and CutOverdue is the sweep over them. Each cut goes through
 * Cut, which drops the entry along with the shutdown, so the same wait is not cut twice.
 */
#include "WaitingConnections.h"

#include <algorithm>
#include <sys/socket.h>

namespace quenlo::exporter {

void WaitingConnections::Await(const void* connection, int fd, const std::string& client,
                               Clock::time_point now, const TlsHandshake* handshake) {
    // A connection awaited again gives back its old count first, or the tally would hold it twice.
    Clear(connection);
    waiting_[connection] = {fd, client, now, handshake};
    if (const auto busiest = tally_.Added(client))
        CutOldestOf(*busiest);
}

void WaitingConnections::Clear(const void* connection) {
    const auto found = waiting_.find(connection);
    if (found == waiting_.end())
        return;
    tally_.Removed(found->second.client);
    waiting_.erase(found);
}

std::size_t WaitingConnections::CutOverdue(Clock::time_point now) {
    // The library closes a socket only after telling Clear, so each one here is still open.
    std::size_t cut = 0;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        Waiting& waiting = it->second;
        // An unfinished handshake is overdue at 3 s; once it is seen done, only the 10 s from the
        // same start apply.
        if (waiting.handshake != nullptr && waiting.handshake->Done())
            waiting.handshake = nullptr;
        const bool overdue =
            now - waiting.since >= HeadersAllowed ||
            (waiting.handshake != nullptr && now - waiting.since >= HandshakeAllowed);
        if (overdue) {
            Cut(it++);
            ++cut;
        } else {
            ++it;
        }
    }
    while (const auto busiest = tally_.BusiestIfOver()) {
        if (!CutOldestOf(*busiest))
            break; // held by other loops, which cut at their sweep
        ++cut;
    }
    return cut;
}

bool WaitingConnections::CutOldestOf(const std::string& client) {
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->second.client == client &&
            (oldest == waiting_.end() || it->second.since < oldest->second.since))
            oldest = it;
    }
    if (oldest == waiting_.end())
        return false;
    Cut(oldest);
    return true;
}

void WaitingConnections::Cut(std::unordered_map<const void*, Waiting>::iterator connection) {
    shutdown(connection->second.fd, SHUT_RDWR);
    Clear(connection->first);
}

} // namespace quenlo::exporter
