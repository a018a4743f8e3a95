#include "WaitingConnections.h"

#include <algorithm>
#include <sys/socket.h>

namespace quenlo::exporter {

void WaitingConnections::Await(const void* connection, int fd, const std::string& client,
                               Clock::time_point now, const TlsHandshake* handshake) {
    Clear(connection);
    waiting_[connection] = {fd, client, now, handshake};
    ++byClient_[client];
    if (waiting_.size() > MostWaiting)
        CutOneOfTheBusiest();
}

void WaitingConnections::Clear(const void* connection) {
    const auto found = waiting_.find(connection);
    if (found == waiting_.end())
        return;
    const auto client = byClient_.find(found->second.client);
    if (--client->second == 0)
        byClient_.erase(client);
    waiting_.erase(found);
}

std::size_t WaitingConnections::CutOverdue(Clock::time_point now) {
    // The library closes a socket only after telling Clear, so each one here is still open.
    std::size_t cut = 0;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        Waiting& waiting = it->second;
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
    return cut;
}

void WaitingConnections::CutOneOfTheBusiest() {
    const auto busiest =
        std::max_element(byClient_.begin(), byClient_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->second.client == busiest->first &&
            (oldest == waiting_.end() || it->second.since < oldest->second.since))
            oldest = it;
    }
    Cut(oldest);
}

void WaitingConnections::Cut(std::unordered_map<const void*, Waiting>::iterator connection) {
    shutdown(connection->second.fd, SHUT_RDWR);
    Clear(connection->first);
}

} // namespace quenlo::exporter
