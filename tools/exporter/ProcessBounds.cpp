#include "ProcessBounds.h"

namespace quenlo::exporter {

bool ProcessBounds::TakeProbePlace() {
    std::size_t now = probes_.load(std::memory_order_relaxed);
    do {
        if (now >= limits_.probes)
            return false;
    } while (!probes_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    return true;
}

void ProcessBounds::GiveBackProbePlace() {
    probes_.fetch_sub(1, std::memory_order_relaxed);
}

bool ProcessBounds::AdmitConnection(const std::string& client) {
    const std::lock_guard lock(connectionsMutex_);
    if (connections_ >= limits_.connections)
        return false;
    std::size_t& share = byClient_[client];
    if (share >= limits_.connectionsPerClient)
        return false;
    ++share;
    ++connections_;
    return true;
}

void ProcessBounds::ConnectionClosed(const std::string& client) {
    const std::lock_guard lock(connectionsMutex_);
    const auto found = byClient_.find(client);
    if (found == byClient_.end())
        return;
    --connections_;
    if (--found->second == 0)
        byClient_.erase(found);
}

} // namespace quenlo::exporter
