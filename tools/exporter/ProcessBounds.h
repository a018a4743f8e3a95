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
#include <vector>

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
    // The connections are counted by listener, each holding its own limits.
    ProcessBounds(Limits limits, std::size_t listeners)
        : limits_(limits), connections_(listeners) {}

    // A place for one probe; false when --max-probes are under way already.
    bool TakeProbePlace();
    void GiveBackProbePlace();
    std::size_t ProbesInFlight() const { return probes_.load(std::memory_order_relaxed); }

    // A new connection to a listener (by its place in the options' order) from a client address
    // (any bytes that tell addresses apart): false when that listener holds its most connections,
    // on all loops together, or the address its share, and the caller refuses it. Each one
    // admitted is given back once, when it closes.
    bool AdmitConnection(std::size_t listener, const std::string& client);
    void ConnectionClosed(std::size_t listener, const std::string& client);

    CredentialTurns& credentialTurns() { return credentialTurns_; }
    WaitingTally& waitingTally() { return waitingTally_; }
    common::ThrottledLog& refusalLines() { return refusalLines_; }

private:
    const Limits limits_;
    std::atomic<std::size_t> probes_{0};
    struct Connections {
        std::size_t count = 0;
        std::unordered_map<std::string, std::size_t> byClient;
    };
    std::mutex connectionsMutex_;          // guards connections_
    std::vector<Connections> connections_; // by listener
    CredentialTurns credentialTurns_;
    WaitingTally waitingTally_{WaitingConnections::MostWaiting};
    common::ThrottledLog refusalLines_;
};

} // namespace quenlo::exporter
