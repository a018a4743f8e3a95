#pragma once

#include "EventLoop.h"
#include "FileDescriptor.h"
#include "Gateway.h"
#include "ModbusOptions.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace quenlo::modbus {

// The clients' side, on the program's event loop: the listen ports, each connection's frames
// read as they come and answered in the order they came (pipelined requests included), however
// long a write waits for its module. Bounded everywhere: connections in all and per client
// address (one address holds at most all but a sixteenth of them, so another always gets in),
// clients outside --allow closed at accept before a byte is read, requests in flight per
// connection (reading waits meanwhile), answers not taken by the client, and a connection
// without a whole request for --idle-timeout is closed. A bad MBAP header closes its connection.
class ClientFront {
public:
    static constexpr int ListenBacklog = 1024;

    ClientFront(const GatewayOptions& options, engine::EventLoop& loop, Gateway& gateway,
                std::ostream& log);
    ~ClientFront();
    ClientFront(const ClientFront&) = delete;
    ClientFront& operator=(const ClientFront&) = delete;

    // Listens on --listen; its port, as the system picked it when 0. Throws std::runtime_error.
    std::uint16_t ListenMain();
    // Listens on these ports of the same address as well, and no longer on the others (their
    // connections closed). Throws std::runtime_error for a port that cannot be listened on, the
    // others done.
    void ListenOn(const std::vector<std::uint16_t>& ports);
    std::string ListenHost() const;
    void Stop();

private:
    struct Answer {
        bool ready = false;
        std::string bytes;
    };
    struct Connection {
        std::uint64_t id = 0;
        FileDescriptor fd;
        std::uint16_t port = 0;
        std::string peer; // the client's address, as the share counts it
        std::string in;
        std::string out;
        std::deque<Answer> answers;    // in the order the requests came
        std::uint64_t firstAnswer = 0; // the sequence number of answers.front()
        engine::Clock::time_point lastRequest;
        bool parsing = false;
        bool paused = false;
    };
    struct Listener {
        FileDescriptor fd;
        bool paused = false; // out of descriptors: accept again a moment later
    };

    void Listen(std::uint16_t port);
    void Accept(std::uint16_t port);
    bool Admitted(const sockaddr_storage& peer, std::string& key);
    void OnReady(std::uint64_t id, std::uint32_t events);
    void ReadFrom(Connection& connection);
    void Parse(Connection& connection);
    void Answered(std::uint64_t id, std::uint64_t sequence, std::string bytes);
    // The answers ready at the front, in order, into the bytes to send.
    void TakeReady(Connection& connection);
    void Flush(Connection& connection);
    void Throttle(Connection& connection);
    void Close(Connection& connection, const char* why);
    void Sweep();
    void Refused(const std::string& what);

    const GatewayOptions& options_;
    engine::EventLoop& loop_;
    Gateway& gateway_;
    std::ostream& log_;
    sockaddr_storage address_;
    std::uint16_t mainPort_ = 0;
    std::map<std::uint16_t, Listener> listeners_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::unordered_map<std::string, std::size_t> perPeer_;
    std::uint64_t nextId_ = 1;
    std::optional<engine::EventLoop::TimerId> sweep_;
    engine::Clock::time_point lastRefusalLog_{};
    std::size_t refusalsUntold_ = 0;
    bool stopped_ = false;
};

} // namespace quenlo::modbus
