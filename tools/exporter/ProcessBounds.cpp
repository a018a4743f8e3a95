/*
 * Counts places against fixed limits: probes in one atomic number, connections under a mutex by
 * listener and by client.
 */
#include "ProcessBounds.h"

namespace quenlo::exporter {

bool ProcessBounds::TakeProbePlace() {
    std::size_t now = probes_.load(std::memory_order_relaxed);
    // A failed exchange puts the current count in now, so the limit is tested afresh: with one
    // place left and two callers, one gets it and the other is refused.
    do {
        if (now >= limits_.probes)
            return false;
    } while (!probes_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    return true;
}

void ProcessBounds::GiveBackProbePlace() {
    probes_.fetch_sub(1, std::memory_order_relaxed);
}

bool ProcessBounds::AdmitConnection(std::size_t listener, const std::string& client) {
    const std::lock_guard lock(connectionsMutex_);
    Connections& open = connections_.at(listener);
    if (open.count >= limits_.connections)
        return false;
    std::size_t& share = open.byClient[client];
    if (share >= limits_.connectionsPerClient)
        return false;
    ++share;
    ++open.count;
    return true;
}

void ProcessBounds::ConnectionClosed(std::size_t listener, const std::string& client) {
    const std::lock_guard lock(connectionsMutex_);
    Connections& open = connections_.at(listener);
    const auto found = open.byClient.find(client);
    if (found == open.byClient.end())
        return;
    --open.count;
    // The entry goes with the client's last connection, so the map does not keep past addresses.
    if (--found->second == 0)
        open.byClient.erase(found);
}

} // namespace quenlo::exporter
