#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct mosquitto;

struct ProbeMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A plain MQTT client of the tests, on libmosquitto: it subscribes, publishes and records what it
// receives, on 127.0.0.1. Every wait is bounded; a failed connection throws.
class MqttProbe {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration DefaultWait{10000};
    using Listener = std::function<void(const ProbeMessage&)>;

    // listener: called on the network thread for each message instead of recording it.
    explicit MqttProbe(std::uint16_t port, Listener listener = nullptr);
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    // Returns once the broker has granted the subscription. With QoS 1 the broker sends at most
    // 20 messages ahead of their acknowledgements; QoS 0 lets a stream through unhindered.
    void Subscribe(const std::string& pattern, int qos = 1);
    // QoS 1; returns once the broker has acknowledged it.
    void Publish(const std::string& topic, const std::string& payload, bool retain = false);

    // The first recorded message on the topic that satisfies `wanted`, waiting for it.
    std::optional<ProbeMessage> WaitFor(
        const std::string& topic,
        const std::function<bool(const ProbeMessage&)>& wanted =
            [](const ProbeMessage&) { return true; },
        Duration timeout = DefaultWait);
    std::vector<ProbeMessage> Messages(const std::string& topic) const;
    void Clear();

private:
    static void OnConnect(mosquitto*, void* self, int code);
    static void OnSubscribe(mosquitto*, void* self, int mid, int, const int*);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* message);
    void WaitForMid(int mid, const std::string& what);

    mosquitto* client_ = nullptr;
    Listener listener_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<int> connectCode_;
    std::set<int> doneMids_;
    std::vector<ProbeMessage> messages_;
};
