#pragma once

#include "FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// One MQTT control packet as it came: the first byte's type and flags, then the rest after the
// remaining length.
struct MqttPacket {
    std::uint8_t type = 0; // 1 CONNECT, 3 PUBLISH, 8 SUBSCRIBE, 12 PINGREQ, 14 DISCONNECT...
    std::uint8_t flags = 0;
    std::string body;

    int ConnectVersion() const; // CONNECT: the protocol level, 4 for 3.1.1, 5 for MQTT 5
    std::string ConnectClientId() const;
    std::uint16_t PacketId() const; // PUBLISH with QoS 1, SUBSCRIBE
    std::string PublishTopic() const;
};

// One client connection of a FakeBroker, handled on the broker's thread.
class FakeBrokerSession {
public:
    using Duration = std::chrono::milliseconds;
    FakeBrokerSession(int fd, int number, const std::atomic<bool>& brokerStopping)
        : fd_(fd), number_(number), brokerStopping_(brokerStopping) {}

    // The next packet, waiting at most timeout; nullopt when the client closed or nothing came.
    std::optional<MqttPacket> Read(Duration timeout);
    void Send(const std::string& bytes);
    bool Closed() const { return closed_; } // by the client
    int Number() const { return number_; }  // 1 for the broker's first session
    bool BrokerStopping() const { return brokerStopping_; }

private:
    bool Fill(std::size_t wanted, std::chrono::steady_clock::time_point deadline);
    int fd_;
    int number_;
    const std::atomic<bool>& brokerStopping_;
    std::string buffer_;
    bool closed_ = false;
};

// A broker that misbehaves as a test tells it, on 127.0.0.1: each client connection that sends
// something, one at a time, is given to the handler on the broker's own thread and closed when
// the handler returns; Connections() counts them.
// The handler's waits must be bounded; the broker stops with the object.
class FakeBroker {
public:
    using Handler = std::function<void(FakeBrokerSession&)>;
    explicit FakeBroker(Handler handler);
    ~FakeBroker();
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    std::uint16_t Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    void Serve();
    bool Speaks(int fd) const;
    FileDescriptor listener_;
    std::uint16_t port_ = 0;
    Handler handler_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Packets a broker sends.
namespace FakeReply {
std::string Connack(bool mqtt5, std::uint8_t code);
// A 3.1.1 broker's answer to any other protocol level: refused, 0x01.
std::string RefusedProtocolLevel();
std::string Puback(std::uint16_t packetId);
// Granted at QoS 1, or refused with a code from 0x80 (MQTT 5's reason).
std::string Suback(bool mqtt5, std::uint16_t packetId, std::uint8_t granted = 1);
std::string Pingresp();
// QoS 0, so that no acknowledgement is owed.
std::string Publish(bool mqtt5, const std::string& topic, const std::string& payload, bool retain);
} // namespace FakeReply

// Answers CONNECT (in the client's version), SUBSCRIBE and PINGREQ as a broker would, and each
// PUBLISH with PUBACK when ackPublishes; calls onPacket for every packet after CONNECT. Returns
// when the client closes, when onPacket returns false, or after `lasting`.
void ServeLikeABroker(FakeBrokerSession& session, bool ackPublishes,
                      const std::function<bool(const MqttPacket&, bool mqtt5)>& onPacket,
                      FakeBrokerSession::Duration lasting);

// The same once the session is accepted.
void ServeAfterConnack(FakeBrokerSession& session, bool mqtt5, bool ackPublishes,
                       const std::function<bool(const MqttPacket&, bool mqtt5)>& onPacket,
                       FakeBrokerSession::Duration lasting);
