#pragma once

#include "ExchangeLog.h"
#include "FileDescriptor.h"
#include "Outbox.h"
#include "RequestGatherer.h"
#include "SimOptions.h"
#include "SimulatedModule.h"
#include "Transmission.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace quenlo::sim {

// The TCP server of one or more simulated modules: one thread, one epoll loop, one listener per
// module and any number of clients at once, each with its own dialogue (its partial request and
// its pending output). Sockets are non-blocking, and a client whose replies pile up unread is no
// longer read until they leave, so that it costs a bounded amount of memory and never holds up
// the others.
class ModuleServer {
public:
    // Bytes of pending output past which a client's requests wait unread.
    static constexpr std::size_t OutputBound = 64 * 1024;
    // How long the listeners rest after accept() failed for want of descriptors or memory.
    static constexpr std::chrono::milliseconds AcceptRetry{100};

    // One listener per module, in the same order.
    ModuleServer(const SimOptions& options, std::vector<SimulatedModule>& modules,
                 ExchangeLog& log);
    ~ModuleServer();
    ModuleServer(const ModuleServer&) = delete;
    ModuleServer& operator=(const ModuleServer&) = delete;

    // Binds and listens for every module; throws std::runtime_error naming the address and the
    // system's reason.
    void Listen();
    // "ADDRESS:PORT" actually bound for each module, the port chosen by the system when 0 was
    // asked.
    std::vector<std::string> LocalAddresses() const;
    // Serves until stopFd becomes readable, then closes every connection.
    void Serve(int stopFd);

private:
    using Clock = std::chrono::steady_clock;
    struct Client;
    struct Listener {
        FileDescriptor fd;
        SimulatedModule* module = nullptr;
        bool resting = false;
    };
    struct Timer {
        Clock::time_point due;
        std::uint64_t tag;
        bool operator>(const Timer& other) const { return due > other.due; }
    };

    void Accept(std::size_t listenerIndex);
    void RestListener(std::size_t listenerIndex, int error);
    void WakeListener(std::size_t listenerIndex);
    void OnClientEvent(Client& client, std::uint32_t events);
    void Receive(Client& client);
    void Consume(Client& client, std::string_view bytes);
    void Answer(Client& client, const std::string& request);
    void Enqueue(Client& client, Transmission transmission);
    void Pump(Client& client);
    void Send(Client& client);
    void Watch(Client& client);
    bool Reading(const Client& client) const;
    void Close(Client& client, const std::string& why);
    void Reset(Client& client, const std::string& why);
    void RunDueTimers();
    int WaitMs() const;

    const SimOptions options_;
    std::vector<SimulatedModule>& modules_;
    ExchangeLog& log_;
    FileDescriptor epoll_;
    std::vector<Listener> listeners_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Client>> clients_;
    std::vector<std::uint64_t> closed_;
    std::uint64_t nextClientTag_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    bool acceptFailing_ = false;
    std::vector<char> receiveBuffer_;
};

} // namespace quenlo::sim
