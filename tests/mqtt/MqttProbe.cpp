/*
 * Gives the tests a blocking MQTT client on top of libmosquitto's callbacks. The library's network
 * thread runs the static callbacks, which store the connection result, the acknowledged message
 * ids and the received messages under mutex_ and then notify changed_. The calling thread sends a
 * request and waits on changed_ until what it needs has been stored. With a listener set, messages
 * go to it and are not recorded, so WaitFor and Messages find none.
 */
#include "MqttProbe.h"

#include <mosquitto.h>

#include <stdexcept>

MqttProbe::MqttProbe(std::uint16_t port, Listener listener) : listener_(std::move(listener)) {
    mosquitto_lib_init();
    // The null id makes the library generate one, which it allows only with a clean session
    // (true). `this` comes back to the callbacks as their `self` argument.
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr)
        throw std::runtime_error("MqttProbe: mosquitto_new failed");
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client_, OnConnect);
    mosquitto_subscribe_callback_set(client_, OnSubscribe);
    mosquitto_publish_callback_set(client_, OnPublish);
    mosquitto_message_callback_set(client_, OnMessage);
    if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        // The destructor does not run for an object whose constructor throws, so the client is
        // freed here.
        mosquitto_destroy(client_);
        throw std::runtime_error("MqttProbe: cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, DefaultWait, [this] { return connectCode_.has_value(); }) ||
        *connectCode_ != 0) {
        // Stopping the loop joins the network thread, which may be waiting for this mutex in a
        // callback; holding the lock would deadlock.
        lock.unlock();
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
        throw std::runtime_error("MqttProbe: the broker did not accept the connection");
    }
}

MqttProbe::~MqttProbe() {
    // The disconnect must come first: without force, mosquitto_loop_stop waits for the network
    // thread to end by itself.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void MqttProbe::Subscribe(const std::string& pattern, int qos) {
    int mid = 0;
    if (mosquitto_subscribe(client_, &mid, pattern.c_str(), qos) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("MqttProbe: cannot subscribe to " + pattern);
    WaitForMid(mid, "subscription to " + pattern);
}

void MqttProbe::Publish(const std::string& topic, const std::string& payload, bool retain) {
    int mid = 0;
    if (mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("MqttProbe: cannot publish on " + topic);
    WaitForMid(mid, "publication on " + topic);
}

void MqttProbe::WaitForMid(int mid, const std::string& what) {
    std::unique_lock lock(mutex_);
    // The acknowledgement may arrive before the wait starts; its id is then already in the set.
    // Erasing it keeps a later request that reuses the id from being satisfied by the old entry.
    if (!changed_.wait_for(lock, DefaultWait, [&] { return doneMids_.erase(mid) > 0; }))
        throw std::runtime_error("MqttProbe: no acknowledgement of the " + what);
}

std::optional<ProbeMessage>
MqttProbe::WaitFor(const std::string& topic, const std::function<bool(const ProbeMessage&)>& wanted,
                   Duration timeout) {
    std::unique_lock lock(mutex_);
    std::optional<ProbeMessage> found;
    // The scan starts at the oldest message, so one recorded before the call counts too. `wanted`
    // runs with mutex_ held and must not call back into the probe.
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& message : messages_) {
            if (message.topic == topic && wanted(message)) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<ProbeMessage> MqttProbe::Messages(const std::string& topic) const {
    std::lock_guard lock(mutex_);
    std::vector<ProbeMessage> found;
    for (const auto& message : messages_) {
        if (message.topic == topic)
            found.push_back(message);
    }
    return found;
}

void MqttProbe::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

void MqttProbe::OnConnect(mosquitto*, void* self, int code) {
    auto& probe = *static_cast<MqttProbe*>(self);
    std::lock_guard lock(probe.mutex_);
    probe.connectCode_ = code;
    probe.changed_.notify_all();
}

void MqttProbe::OnSubscribe(mosquitto*, void* self, int mid, int, const int*) {
    OnPublish(nullptr, self, mid);
}

void MqttProbe::OnPublish(mosquitto*, void* self, int mid) {
    auto& probe = *static_cast<MqttProbe*>(self);
    std::lock_guard lock(probe.mutex_);
    probe.doneMids_.insert(mid);
    probe.changed_.notify_all();
}

void MqttProbe::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& probe = *static_cast<MqttProbe*>(self);
    ProbeMessage received{message->topic, "", message->retain};
    if (message->payloadlen > 0)
        received.payload.assign(static_cast<const char*>(message->payload),
                                static_cast<std::size_t>(message->payloadlen));
    // The listener runs without the lock but on the network thread, so a Subscribe or Publish from
    // it would block the thread that has to read the acknowledgement.
    if (probe.listener_) {
        probe.listener_(received);
        return;
    }
    std::lock_guard lock(probe.mutex_);
    probe.messages_.push_back(std::move(received));
    probe.changed_.notify_all();
}
