#include "BrokerClient.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace quenlo::mqtt {

namespace {

constexpr int QualityOfService = 1;

void InitialiseLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// An encrypted key would make OpenSSL ask on the terminal; a daemon has none to ask on.
int NoKeyPassphrase(char*, int, int, void*) {
    return 0;
}

// The codes after which libmosquitto's network thread gives up instead of reconnecting.
bool EndsTheSession(int code) {
    switch (code) {
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOT_FOUND:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_NOT_SUPPORTED:
    case MOSQ_ERR_AUTH:
    case MOSQ_ERR_ACL_DENIED:
    case MOSQ_ERR_UNKNOWN:
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_PROXY:
        return true;
    default:
        return false;
    }
}

void Check(int code, const std::string& what) {
    if (code != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(what + ": " + mosquitto_strerror(code));
}

} // namespace

BrokerClient::BrokerClient(BrokerSettings settings, BrokerEvents events, Poster post)
    : settings_(std::move(settings)), events_(std::move(events)), post_(std::move(post)) {
    InitialiseLibraryOnce();
}

BrokerClient::~BrokerClient() {
    if (client_ == nullptr)
        return;
    {
        const std::lock_guard lock(connectorMutex_);
        stopping_ = true;
    }
    connectorWake_.notify_all();
    if (connector_.joinable())
        connector_.join();
    if (started_) {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
    }
    mosquitto_destroy(client_);
}

void BrokerClient::Start() {
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr)
        throw std::runtime_error("cannot create an MQTT client");
    Check(mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
          "MQTT 3.1.1");
    Check(mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, MaxUnacknowledged),
          "in-flight publications");
    Check(mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1), "TCP_NODELAY");
    static const std::string Offline = "offline";
    Check(mosquitto_will_set(client_, settings_.willTopic.c_str(), static_cast<int>(Offline.size()),
                             Offline.data(), QualityOfService, true),
          "the bridge's last will");
    if (settings_.username) {
        Check(mosquitto_username_pw_set(client_, settings_.username->c_str(),
                                        settings_.password ? settings_.password->c_str() : nullptr),
              "the user name");
    }
    if (settings_.caFile) {
        Check(mosquitto_tls_set(client_, settings_.caFile->c_str(), nullptr,
                                settings_.certFile ? settings_.certFile->c_str() : nullptr,
                                settings_.keyFile ? settings_.keyFile->c_str() : nullptr,
                                NoKeyPassphrase),
              "TLS with " + *settings_.caFile);
        Check(mosquitto_tls_opts_set(client_, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr),
              "TLS verification");
    }
    Check(mosquitto_reconnect_delay_set(client_, 1, 30, true), "the reconnection delay");
    mosquitto_connect_callback_set(client_, OnConnect);
    mosquitto_disconnect_callback_set(client_, OnDisconnect);
    mosquitto_publish_callback_set(client_, OnPublish);
    mosquitto_message_callback_set(client_, OnMessage);
    mosquitto_log_callback_set(client_, OnLog);
    connector_ = std::thread([this] { ConnectUntilAnswered(); });
}

void BrokerClient::ConnectUntilAnswered() {
    std::chrono::seconds delay{1};
    for (;;) {
        const int code = mosquitto_connect(client_, settings_.host.c_str(), settings_.port,
                                           static_cast<int>(settings_.keepAlive.count()));
        if (code == MOSQ_ERR_SUCCESS) {
            if (mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS)
                started_ = true;
            else
                post_([this] { events_.failed("the MQTT network thread did not start"); });
            return;
        }
        if (tlsFailed_)
            return; // told by the log
        const std::string reason =
            code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
        if (code == MOSQ_ERR_INVAL) {
            post_([this, reason] { events_.failed(reason); });
            return;
        }
        post_([this, reason, delay] {
            events_.disconnected(reason + "; trying again in " + std::to_string(delay.count()) +
                                 " s");
        });
        std::unique_lock lock(connectorMutex_);
        if (connectorWake_.wait_for(lock, delay, [this] { return stopping_; }))
            return;
        delay = std::min(delay * 2, std::chrono::seconds(30));
    }
}

bool BrokerClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (!connected_)
        return false;
    if (unacknowledged_.fetch_add(1) >= MaxUnacknowledged) {
        --unacknowledged_;
        return false;
    }
    if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), QualityOfService, retain) != MOSQ_ERR_SUCCESS) {
        --unacknowledged_;
        return false;
    }
    return true;
}

bool BrokerClient::PublishFarewell(const std::string& topic, const std::string& payload) {
    if (!connected_)
        return false;
    int mid = 0;
    if (mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), QualityOfService, true) != MOSQ_ERR_SUCCESS)
        return false;
    farewellMid_ = mid;
    return true;
}

void BrokerClient::Subscribe(const std::string& pattern) {
    mosquitto_subscribe(client_, nullptr, pattern.c_str(), QualityOfService);
}

void BrokerClient::Disconnect() {
    if (started_)
        mosquitto_disconnect(client_);
}

void BrokerClient::OnConnect(mosquitto*, void* self, int code) {
    auto& client = *static_cast<BrokerClient*>(self);
    if (code == 0) {
        client.unacknowledged_ = 0; // what the last session left unacknowledged is gone with it
        client.connected_ = true;
        client.post_(client.events_.connected);
        return;
    }
    const std::string reason = mosquitto_connack_string(code);
    // 3 is "server unavailable": a broker starting up; the others will not mend by themselves.
    if (code == 3)
        client.post_([&client, reason] { client.events_.disconnected(reason + "; trying again"); });
    else
        client.post_([&client, reason] { client.events_.failed(reason); });
}

void BrokerClient::OnDisconnect(mosquitto*, void* self, int code) {
    auto& client = *static_cast<BrokerClient*>(self);
    client.connected_ = false;
    if (code == MOSQ_ERR_SUCCESS)
        return; // asked for
    std::string reason = mosquitto_strerror(code);
    if (const std::string detail = client.LastError(); !detail.empty())
        reason += " (" + detail + ")";
    if (EndsTheSession(code))
        client.post_([&client, reason] { client.events_.failed(reason); });
    else
        client.post_([&client, reason] { client.events_.disconnected(reason + "; trying again"); });
}

void BrokerClient::OnPublish(mosquitto*, void* self, int mid) {
    auto& client = *static_cast<BrokerClient*>(self);
    int count = client.unacknowledged_;
    while (count > 0 && !client.unacknowledged_.compare_exchange_weak(count, count - 1)) {
    }
    if (mid == client.farewellMid_)
        client.post_(client.events_.farewellAcknowledged);
}

void BrokerClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& client = *static_cast<BrokerClient*>(self);
    const auto arrivedAt = std::chrono::steady_clock::now();
    if (client.heldMessages_.fetch_add(1) >= MaxHeldMessages) {
        --client.heldMessages_;
        ++client.dropped_;
        return;
    }
    ReceivedMessage received{
        message->topic,
        HeldPayload::Of(message->payload, static_cast<std::size_t>(message->payloadlen)),
        message->retain, arrivedAt};
    client.post_([&client, received = std::move(received)]() mutable {
        --client.heldMessages_;
        client.events_.message(std::move(received));
    });
}

void BrokerClient::OnLog(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR)
        return;
    auto& client = *static_cast<BrokerClient*>(self);
    {
        const std::lock_guard lock(client.lastErrorMutex_);
        client.lastError_ = text;
    }
    // A handshake that fails on a certificate is only logged, and the network thread would try
    // again for ever; a wrong CA or certificate will not mend by itself. Other TLS errors (a
    // broker going away mid-session) are reconnected as usual.
    const std::string line = text;
    if (!client.connected_ && line.starts_with("OpenSSL Error") &&
        line.find("certificate") != std::string::npos && !client.tlsFailed_.exchange(true))
        client.post_([&client, line] { client.events_.failed("TLS failed: " + line); });
}

std::string BrokerClient::LastError() const {
    const std::lock_guard lock(lastErrorMutex_);
    return lastError_;
}

} // namespace quenlo::mqtt
