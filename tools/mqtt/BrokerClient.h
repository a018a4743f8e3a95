#pragma once

#include "BrokerSettings.h"
#include "EventLoop.h"
#include "HostResolver.h"
#include "SwitchPayload.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

namespace quenlo::mqtt {

struct ReceivedMessage {
    std::string topic;
    HeldPayload payload;
    bool retained = false;
    std::chrono::steady_clock::time_point arrivedAt;
};

// What the broker connection tells; each handler runs at the loop's next turn, never inside a call
// to the client.
struct BrokerEvents {
    std::function<void()> connected;
    std::function<void(const std::string& reason)> disconnected; // reconnection follows
    // A refusal that trying again cannot mend: credentials, authorisation, certificates.
    std::function<void(const std::string& reason)> failed;
    std::function<void(ReceivedMessage)> message;
    std::function<void()> farewellAcknowledged;
    // Room for publications again after Publish refused for want of it.
    std::function<void()> room;
    // A publication the broker refused (MQTT 5's reason in its acknowledgement) or that exceeds
    // the largest packet it takes: it is not sent again.
    std::function<void(const std::string& topic, const std::string& reason)> refused;
    // A subscription the broker refused (its ACL): what it would bring never comes.
    std::function<void(const std::string& pattern, const std::string& reason)> subscriptionRefused;
};

// One MQTT session at a time on libmosquitto, driven by the program's event loop: its socket is
// watched there, the keep-alive and the deadlines are the loop's timers, and a broker given by
// name is looked up by the process's resolver, on the loop. MQTT 5 first, 3.1.1 where the broker
// refuses 5. A connection attempt looks the name up and checks, without blocking, that the
// broker's port answers, and has the settings' connectTimeout for all that and the broker's
// acknowledgement; a broker that goes away, times out or breaks the protocol is tried again after
// the settings' retryDelay, doubling to LongestRetryFactor times it (back to the first after a
// session that held StableSessionFactor times it; a session taken over by another client of the
// same ID is told as such, where the broker says so). Each session starts from a fresh client:
// what an earlier session did not send is gone with it. Publishing is QoS 1 and bounded: while
// disconnected, or while MaxUnacknowledged publications await the broker's acknowledgement,
// Publish refuses and the caller keeps the state for later; a publication the broker refuses is
// told to the owner and counts as done. At most MaxHeldMessages received messages wait for the
// owner's next turn; past that the oldest are dropped and counted.
class BrokerClient {
public:
    static constexpr std::size_t MaxUnacknowledged = 256;
    static constexpr std::size_t MaxHeldMessages = 256;
    // Told to an MQTT 5 broker, which then sends nothing bigger; under 3.1.1 a bigger message
    // ends the session.
    static constexpr std::uint32_t MaxIncomingPacket = 4096;
    static constexpr int LongestRetryFactor = 30;
    static constexpr int StableSessionFactor = 2 * LongestRetryFactor;

    // The loop and the resolver outlive the client.
    BrokerClient(BrokerSettings settings, BrokerEvents events, engine::EventLoop& loop,
                 engine::HostResolver& resolver);
    ~BrokerClient();
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    // Throws std::invalid_argument for settings libmosquitto refuses (an unreadable CA file...),
    // std::runtime_error when it cannot make a client; then starts the first connection attempt.
    void Start();
    bool Publish(const std::string& topic, const std::string& payload, bool retain);
    // The bridge's last word before it disconnects: farewellAcknowledged follows its
    // acknowledgement. False when it could not be sent.
    bool PublishFarewell(const std::string& topic, const std::string& payload);
    // Under MQTT 5 with retain-as-published, so that a retained message is seen as such.
    void Subscribe(const std::string& pattern);
    void Unsubscribe(const std::string& pattern);
    void Disconnect();
    bool Connected() const { return phase_ == Phase::Connected; }
    // Received messages dropped since the last call because too many were waiting.
    std::uint64_t TakeDroppedMessages();

private:
    enum class Phase { Waiting, LookingUp, Probing, Handshake, Connected };
    // What one connection attempt has learnt, most of it set by the callbacks during a call and
    // read once the call returns; each attempt starts from a new one.
    struct AttemptState {
        engine::Clock::time_point deadline{}; // for the look-up, the probe and the handshake
        std::optional<std::string> refusal{}; // a CONNACK that refused, and why
        bool refusalIsFinal = false;
        bool fallBackToMqtt311 = false;
        std::string lastError{}; // the library's last error line, for the failure's text
        bool certificateFailed = false;
        std::optional<int> brokerReason{}; // in the broker's DISCONNECT (MQTT 5 only)
    };

    static void OnConnect(mosquitto*, void* self, int code);
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mosquitto_property*);
    static void OnDisconnect(mosquitto*, void* self, int code, const mosquitto_property*);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    mosquitto* NewClient() const;
    void Attempt();
    void OnLookedUp(const engine::LookupResult& result);
    void Probe(in_addr address);
    void OnProbe();
    void OnSocket();
    void Service();
    // After every call into libmosquitto: follows its socket and ends a session it closed.
    void AfterCall(int code);
    void EndSession(const std::string& reason, bool closedByBroker = false);
    void CloseProbe();
    void Post(std::function<void()> action);
    void HandOver();

    const BrokerSettings settings_;
    const BrokerEvents events_;
    engine::EventLoop& loop_;
    engine::HostResolver& resolver_;
    std::optional<engine::HostResolver::Ticket> lookup_;
    std::string connectHost_; // the address the probe reached, where libmosquitto connects
    mosquitto* client_ = nullptr;
    Phase phase_ = Phase::Waiting;
    std::uint64_t session_ = 0; // counts the attempts, so that a late event finds its own
    bool mqtt5_ = true;
    bool stopped_ = false;
    int probeFd_ = -1;
    int watchedFd_ = -1;
    bool watchingWrite_ = false;
    std::chrono::milliseconds delay_;
    engine::Clock::time_point connectedAt_{};
    engine::EventLoop::TimerId serviceTimer_ = 0;
    engine::EventLoop::TimerId attemptTimer_ = 0;
    // The topic of each publication awaiting its acknowledgement, to say which one a broker
    // refused; at most MaxUnacknowledged.
    std::unordered_map<int, std::string> inFlight_;
    std::unordered_map<int, std::string> subscribing_; // the pattern of each SUBSCRIBE unanswered
    bool refusedForRoom_ = false;
    int farewellMid_ = -1;
    std::deque<ReceivedMessage> held_; // received, for the owner's next turn
    std::uint64_t dropped_ = 0;
    AttemptState attempt_;
};

} // namespace quenlo::mqtt
