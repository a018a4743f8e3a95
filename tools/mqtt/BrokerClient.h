#pragma once

#include "SwitchPayload.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace quenlo::mqtt {

struct BrokerSettings {
    std::string host;
    std::uint16_t port = 1883;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> caFile; // TLS with the server's certificate verified
    std::optional<std::string> certFile;
    std::optional<std::string> keyFile;
    std::string willTopic; // the broker publishes "offline" there, retained, if we vanish
    std::chrono::seconds keepAlive{30};
};

struct ReceivedMessage {
    std::string topic;
    HeldPayload payload;
    bool retained = false;
    std::chrono::steady_clock::time_point arrivedAt;
};

// What the broker connection tells; each handler runs through the poster given to the client,
// that is on its owner's thread, never on the network thread.
struct BrokerEvents {
    std::function<void()> connected;
    std::function<void(const std::string& reason)> disconnected; // reconnection follows
    // A refusal that trying again cannot mend: credentials, authorisation, TLS.
    std::function<void(const std::string& reason)> failed;
    std::function<void(ReceivedMessage)> message;
    std::function<void()> farewellAcknowledged;
};

// One MQTT 3.1.1 session on libmosquitto, whose own thread does the network and, once connected,
// reconnects with a growing delay (1 s up to 30 s). Publishing is QoS 1 and bounded: while
// disconnected, or while MaxUnacknowledged publications await the broker's acknowledgement, Publish
// refuses and the caller keeps the state for later. At most MaxHeldMessages received messages wait
// for the owner's thread; more are dropped and counted.
class BrokerClient {
public:
    using Poster = std::function<void(std::function<void()>)>;
    static constexpr int MaxUnacknowledged = 4096;
    static constexpr int MaxHeldMessages = 256;

    BrokerClient(BrokerSettings settings, BrokerEvents events, Poster post);
    ~BrokerClient(); // disconnects and joins the network thread
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    // Throws std::runtime_error for settings libmosquitto refuses (an unreadable CA file...).
    // Then connects on a thread of its own, trying again with a growing delay (1 s doubling to
    // 30 s) until the broker answers; the network thread takes over from there.
    void Start();
    bool Publish(const std::string& topic, const std::string& payload, bool retain);
    // The bridge's last word before it disconnects: farewellAcknowledged follows its
    // acknowledgement. False when it could not be sent.
    bool PublishFarewell(const std::string& topic, const std::string& payload);
    void Subscribe(const std::string& pattern);
    void Disconnect();
    // Received messages dropped since the last call because too many were waiting.
    std::uint64_t TakeDroppedMessages() { return dropped_.exchange(0); }

private:
    static void OnConnect(mosquitto*, void* self, int code);
    static void OnDisconnect(mosquitto*, void* self, int code);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);
    std::string LastError() const;
    // The first connection, blocking (TCP and TLS handshake whole): libmosquitto's non-blocking
    // connect leaves a TLS handshake waiting until the keep-alive when the TCP connect is slow.
    void ConnectUntilAnswered();

    const BrokerSettings settings_;
    const BrokerEvents events_;
    const Poster post_;
    mosquitto* client_ = nullptr;
    std::thread connector_;
    std::mutex connectorMutex_;
    std::condition_variable connectorWake_;
    bool stopping_ = false;            // guarded by connectorMutex_
    std::atomic<bool> started_{false}; // the network thread runs
    std::atomic<bool> connected_{false};
    std::atomic<int> unacknowledged_{0};
    std::atomic<int> farewellMid_{-1};
    std::atomic<int> heldMessages_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> tlsFailed_{false};
    mutable std::mutex lastErrorMutex_;
    std::string lastError_; // the library's last error line, for the failure's text
};

} // namespace quenlo::mqtt
