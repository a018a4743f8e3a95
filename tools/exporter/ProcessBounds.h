#pragma once

#include "CredentialTurns.h"
#include "ThrottledLog.h"
#include "WaitingConnections.h"
#include "WaitingTally.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quenlo::exporter {

// The bounds that hold for the exporter as a whole however many loops serve it: the probes in
// flight (--max-probes), the connections open and each client address's share of them, the
// connections that owe a request, the password checks in turn, and the rate of refusal lines on
// the log. One for the process, made before the loops and outliving them; every call thread-safe
// (the probe places an atomic count, the connections under a lock, the others under their own),
// each loop taking and giving back its own.
class ProcessBounds {
public:
    struct Limits {
        std::size_t probes = 0;
        std::size_t connections = 0;
        std::size_t connectionsPerClient = 0;
    };
    explicit ProcessBounds(Limits limits) : limits_(limits) {}

    // A place for one probe; false when --max-probes are under way already.
    bool TakeProbePlace();
    void GiveBackProbePlace();
    std::size_t ProbesInFlight() const { return probes_.load(std::memory_order_relaxed); }

    // A new connection from a client address (any bytes that tell addresses apart): false when
    // the process holds its most connections or the address its share, and the caller refuses
    // it. Each one admitted is given back once, when it closes.
    bool AdmitConnection(const std::string& client);
    void ConnectionClosed(const std::string& client);

    CredentialTurns& credentialTurns() { return credentialTurns_; }
    WaitingTally& waitingTally() { return waitingTally_; }
    common::ThrottledLog& refusalLines() { return refusalLines_; }

private:
    const Limits limits_;
    std::atomic<std::size_t> probes_{0};
    std::mutex connectionsMutex_; // guards the two below
    std::size_t connections_ = 0;
    std::unordered_map<std::string, std::size_t> byClient_;
    CredentialTurns credentialTurns_;
    WaitingTally waitingTally_{WaitingConnections::MostWaiting};
    common::ThrottledLog refusalLines_;
};

} // namespace quenlo::exporter
