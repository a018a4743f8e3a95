#include "BrokerClient.h"

#include "BrokerCertificateName.h"
#include "DurationOption.h"
#include "HostAddress.h"
#include "StatusPayloads.h"
#include "TextEncoding.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace quenlo::mqtt {

namespace {

using engine::Clock;

// Shared by the will, publications and subscriptions. Publish's bound depends on it: at QoS 1
// OnPublish runs on the broker's acknowledgement, not merely once the packet is written.
constexpr int QualityOfService = 1;
// Also how finely the connection deadline is checked: an attempt given 10 s may end almost a
// second after that.
constexpr auto ServiceEvery = std::chrono::seconds(1);
// Packets written per writable turn; more wait for the next turn.
constexpr int PacketsPerWrite = 64;

// A reason code as the log tells it: "Not authorized (0x87)".
std::string ReasonText(int reason) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(reason));
    return std::string(mosquitto_reason_string(reason)) + " (" + code + ")";
}

// A time as the log tells it, as the help writes one: "1", "0.25".
std::string Seconds(std::chrono::milliseconds time) {
    return command_line::BareDurationText(time, command_line::BareUnit::Seconds);
}

// The library must be initialised before its other functions are used, and its initialiser is not
// thread-safe; call_once covers several BrokerClients in one process.
void InitialiseLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// An encrypted key would make OpenSSL ask on the terminal; a daemon has none to ask on.
int NoKeyPassphrase(char*, int, int, void*) {
    return 0;
}

// NewClient holds the client as a bare pointer until it returns, so a failed step has to destroy
// it here before throwing.
void Check(mosquitto* client, int code, const std::string& what) {
    if (code == MOSQ_ERR_SUCCESS)
        return;
    mosquitto_destroy(client);
    throw std::runtime_error(what + ": " + mosquitto_strerror(code));
}

// The same for what the command line gave (the will's topic, the user name, the TLS files): a
// bad argument, not a failure at run time.
void CheckSetting(mosquitto* client, int code, const std::string& what) {
    if (code == MOSQ_ERR_SUCCESS)
        return;
    mosquitto_destroy(client);
    throw std::invalid_argument(what + ": " + mosquitto_strerror(code));
}

// A CONNACK refusal under MQTT 5 and under 3.1.1 (0: that version has no such code), and whether
// trying again can mend it. A refusal is told in its 3.1.1 words whichever version was spoken.
struct Refusal {
    int mqtt5Code;
    // A 0 in either column never matches by accident: OnConnect takes code 0 as success before it
    // looks a refusal up.
    int mqtt311Code;
    bool final;
};

constexpr Refusal Refusals[] = {
    {0, CONNACK_REFUSED_PROTOCOL_VERSION, true},
    {MQTT_RC_CLIENTID_NOT_VALID, CONNACK_REFUSED_IDENTIFIER_REJECTED, true},
    {MQTT_RC_BAD_USERNAME_OR_PASSWORD, CONNACK_REFUSED_BAD_USERNAME_PASSWORD, true},
    {MQTT_RC_NOT_AUTHORIZED, CONNACK_REFUSED_NOT_AUTHORIZED, true},
    {MQTT_RC_SERVER_UNAVAILABLE, CONNACK_REFUSED_SERVER_UNAVAILABLE, false},
    {MQTT_RC_BANNED, 0, true},
    {MQTT_RC_BAD_AUTHENTICATION_METHOD, 0, true},
};

// The two versions number the same refusal differently, so the code means nothing without the
// version: 5 under 3.1.1 and 135 under MQTT 5 both find the not-authorised row. Null for a code
// the table does not list.
const Refusal* FindRefusal(int code, bool mqtt5) {
    for (const Refusal& refusal : Refusals) {
        if ((mqtt5 ? refusal.mqtt5Code : refusal.mqtt311Code) == code)
            return &refusal;
    }
    return nullptr;
}

// A code missing from the table counts as passing trouble, so EndSession tries again instead of
// giving up.
bool RefusalIsFinal(int code, bool mqtt5) {
    const Refusal* refusal = FindRefusal(code, mqtt5);
    return refusal != nullptr && refusal->final;
}

std::string RefusalText(int code, bool mqtt5) {
    if (!mqtt5)
        return mosquitto_connack_string(code);
    // Rows without a 3.1.1 code, such as a ban, and codes not in the table fall through to the
    // library's MQTT 5 reason text.
    if (const Refusal* refusal = FindRefusal(code, mqtt5); refusal && refusal->mqtt311Code != 0)
        return mosquitto_connack_string(refusal->mqtt311Code);
    return std::string("Connection Refused: ") + mosquitto_reason_string(code);
}

} // namespace

BrokerClient::BrokerClient(BrokerSettings settings, BrokerEvents events, engine::EventLoop& loop,
                           engine::HostResolver& resolver)
    : settings_(std::move(settings)), events_(std::move(events)), loop_(loop), resolver_(resolver),
      delay_(settings_.retryDelay) {
    InitialiseLibraryOnce();
}

BrokerClient::~BrokerClient() {
    stopped_ = true;
    loop_.Cancel(serviceTimer_);
    loop_.Cancel(attemptTimer_);
    if (lookup_)
        resolver_.Cancel(*lookup_);
    CloseProbe();
    if (watchedFd_ >= 0)
        loop_.Unwatch(watchedFd_);
    if (client_ != nullptr)
        mosquitto_destroy(client_);
}

mosquitto* BrokerClient::NewClient() const {
    mosquitto* client =
        mosquitto_new(settings_.clientId.empty() ? nullptr : settings_.clientId.c_str(), true,
                      const_cast<BrokerClient*>(this));
    if (client == nullptr)
        throw std::runtime_error("cannot create an MQTT client");
    Check(client,
          mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION,
                               mqtt5_ ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311),
          "the MQTT version");
    Check(client, mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, MaxUnacknowledged),
          "in-flight publications");
    Check(client, mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1), "TCP_NODELAY");
    static const std::string Offline = OfflinePayload;
    CheckSetting(client,
                 mosquitto_will_set(client, settings_.willTopic.c_str(),
                                    static_cast<int>(Offline.size()), Offline.data(),
                                    QualityOfService, true),
                 "the bridge's last will");
    if (settings_.username) {
        CheckSetting(
            client,
            mosquitto_username_pw_set(client, settings_.username->c_str(),
                                      settings_.password ? settings_.password->c_str() : nullptr),
            "the user name");
    }
    if (settings_.caFile) {
        CheckSetting(client,
                     mosquitto_tls_set(client, settings_.caFile->c_str(), nullptr,
                                       settings_.certFile ? settings_.certFile->c_str() : nullptr,
                                       settings_.keyFile ? settings_.keyFile->c_str() : nullptr,
                                       NoKeyPassphrase),
                     "TLS with " + *settings_.caFile);
        Check(client, mosquitto_tls_opts_set(client, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr),
              "TLS verification");
        if (in_addr address{}; !TryParseDottedAddress(settings_.host, address))
            CheckSetting(client, CheckCertificateAgainstName(client, settings_),
                         "TLS with the broker's name");
    }
    mosquitto_connect_callback_set(client, OnConnect);
    mosquitto_publish_v5_callback_set(client, OnPublish);
    mosquitto_subscribe_v5_callback_set(client, OnSubscribe);
    mosquitto_disconnect_v5_callback_set(client, OnDisconnect);
    mosquitto_message_callback_set(client, OnMessage);
    mosquitto_log_callback_set(client, OnLog);
    return client;
}

// Call it once: Service re-arms itself, so a second call would leave two ticks running.
void BrokerClient::Start() {
    mosquitto_destroy(NewClient()); // the settings' faults are usage faults, told before the loop
    serviceTimer_ = loop_.At(Clock::now() + ServiceEvery, [this] { Service(); });
    Attempt();
}

void BrokerClient::Attempt() {
    attemptTimer_ = 0;
    ++session_;
    attempt_ = {.deadline = Clock::now() + settings_.connectTimeout};
    phase_ = Phase::LookingUp;
    in_addr address{};
    if (TryParseDottedAddress(settings_.host, address))
        return Probe(address);
    lookup_ = resolver_.Resolve(settings_.host, [this](const engine::LookupResult& result) {
        lookup_.reset();
        OnLookedUp(result);
    });
}

void BrokerClient::OnLookedUp(const engine::LookupResult& result) {
    if (const auto* failure = std::get_if<LinkFailure>(&result))
        return EndSession("cannot look the broker up: " +
                          engine::FailureMessageToUtf8(failure->text, " "));
    Probe(std::get<in_addr>(result));
}

// libmosquitto's connect with MQTT 5 properties blocks until TCP connects: it is called only once
// the broker's port has answered this non-blocking one, and with the address found, so that it
// looks nothing up (under TLS the certificate is checked against the name all the same).
void BrokerClient::Probe(in_addr address) {
    phase_ = Phase::Probing;
    connectHost_ = DottedAddressText(address);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr = address;
    remote.sin_port = htons(settings_.port);
    probeFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int connected =
        probeFd_ < 0 ? -1
                     : connect(probeFd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    const int error = errno;
    if (probeFd_ < 0 || (connected < 0 && error != EINPROGRESS))
        return EndSession(std::string("cannot connect: ") + std::strerror(error));
    loop_.WatchReadable(probeFd_, [this] { OnProbe(); });
    loop_.WatchWritable(probeFd_, true);
}

void BrokerClient::OnProbe() {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(probeFd_, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        error = errno;
    CloseProbe();
    if (error != 0)
        return EndSession(std::string("cannot connect: ") + std::strerror(error));
    try {
        client_ = NewClient();
    } catch (const std::exception& failure) {
        phase_ = Phase::Waiting;
        const std::string reason = failure.what();
        return Post([this, reason] { events_.failed(reason); });
    }
    mosquitto_property* properties = nullptr;
    if (mqtt5_)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, MaxIncomingPacket);
    const int code = mosquitto_connect_bind_v5(client_, connectHost_.c_str(), settings_.port,
                                               static_cast<int>(settings_.keepAlive.count()),
                                               nullptr, properties);
    mosquitto_property_free_all(&properties);
    phase_ = Phase::Handshake;
    AfterCall(code);
}

// Serves readable and writable turns alike. Reading may run callbacks and may close the socket,
// for instance after a refused CONNACK, so the socket is checked again before writing.
void BrokerClient::OnSocket() {
    int code = mosquitto_loop_read(client_, 1);
    if (code == MOSQ_ERR_SUCCESS && client_ != nullptr && mosquitto_socket(client_) >= 0)
        code = mosquitto_loop_write(client_, PacketsPerWrite);
    AfterCall(code);
}

void BrokerClient::Service() {
    serviceTimer_ = loop_.At(Clock::now() + ServiceEvery, [this] { Service(); });
    if (phase_ == Phase::LookingUp && Clock::now() >= attempt_.deadline)
        return EndSession("no answer from the name server for " + settings_.host + " within " +
                          Seconds(settings_.connectTimeout) + " s");
    if ((phase_ == Phase::Probing || phase_ == Phase::Handshake) &&
        Clock::now() >= attempt_.deadline)
        return EndSession("no answer from the broker within " + Seconds(settings_.connectTimeout) +
                          " s");
    if (client_ != nullptr && mosquitto_socket(client_) >= 0)
        AfterCall(mosquitto_loop_misc(client_)); // the keep-alive
}

void BrokerClient::AfterCall(int code) {
    if (client_ == nullptr)
        return;
    const int fd = mosquitto_socket(client_);
    if (fd != watchedFd_ && watchedFd_ >= 0) {
        loop_.Unwatch(watchedFd_);
        watchedFd_ = -1;
    }
    if (fd < 0 || code != MOSQ_ERR_SUCCESS) {
        std::string reason = code == MOSQ_ERR_ERRNO     ? std::strerror(errno)
                             : code == MOSQ_ERR_SUCCESS ? "the connection closed"
                                                        : mosquitto_strerror(code);
        if (!attempt_.lastError.empty())
            reason += " (" + attempt_.lastError + ")";
        return EndSession(reason, code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_SUCCESS);
    }
    if (watchedFd_ < 0) {
        loop_.WatchReadable(fd, [this] { OnSocket(); });
        watchedFd_ = fd;
        watchingWrite_ = false;
    }
    if (const bool wantWrite = mosquitto_want_write(client_); wantWrite != watchingWrite_) {
        loop_.WatchWritable(fd, wantWrite);
        watchingWrite_ = wantWrite;
    }
}

void BrokerClient::EndSession(const std::string& reason, bool closedByBroker) {
    if (watchedFd_ >= 0) {
        loop_.Unwatch(watchedFd_);
        watchedFd_ = -1;
    }
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
        client_ = nullptr;
    }
    if (lookup_)
        resolver_.Cancel(*std::exchange(lookup_, std::nullopt));
    CloseProbe();
    const bool wasConnected = phase_ == Phase::Connected;
    phase_ = Phase::Waiting;
    inFlight_.clear();
    subscribing_.clear();
    farewellMid_ = -1;
    if (stopped_)
        return;
    if (attempt_.certificateFailed || (attempt_.refusal && attempt_.refusalIsFinal)) {
        const std::string text =
            attempt_.refusal ? *attempt_.refusal : "TLS failed: " + attempt_.lastError;
        return Post([this, text] { events_.failed(text); });
    }
    std::string text = attempt_.refusal.value_or(reason);
    if (attempt_.brokerReason == MQTT_RC_SESSION_TAKEN_OVER)
        text = "another client connected with this bridge's client ID " + settings_.clientId +
               " and the broker gave it the session (two bridges with one --client-id?)";
    else if (attempt_.brokerReason)
        text = std::string("the broker ended the session: ") +
               mosquitto_reason_string(*attempt_.brokerReason);
    else if (wasConnected && closedByBroker)
        // Brokers before MQTT 5's reason (Mosquitto before 2.0.15) close a session taken over
        // without a word.
        text += " (a broker closes a session so when another client connects with its client ID " +
                settings_.clientId + ")";
    if (attempt_.fallBackToMqtt311) {
        mqtt5_ = false;
        Post([this, text] { events_.disconnected(text + "; trying again with MQTT 3.1.1"); });
        attemptTimer_ = loop_.At(Clock::now(), [this] { Attempt(); });
        return;
    }
    // A session that did not hold lets the delay grow on: two bridges of one client ID must not
    // take the session from each other every second.
    // A session shorter than that did not hold: the next attempt waits as the last one did.
    if (wasConnected && Clock::now() - connectedAt_ >= settings_.retryDelay * StableSessionFactor)
        delay_ = settings_.retryDelay;
    const auto delay = delay_;
    Post([this, text, delay] {
        events_.disconnected(text + "; trying again in " + Seconds(delay) + " s");
    });
    attemptTimer_ = loop_.At(Clock::now() + delay, [this] { Attempt(); });
    delay_ = std::min(delay_ * 2, settings_.retryDelay * LongestRetryFactor);
}

void BrokerClient::CloseProbe() {
    if (probeFd_ < 0)
        return;
    loop_.Unwatch(probeFd_);
    close(probeFd_);
    probeFd_ = -1;
}

void BrokerClient::Post(std::function<void()> action) {
    loop_.Post(std::move(action));
}

bool BrokerClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    if (phase_ != Phase::Connected)
        return false;
    if (inFlight_.size() >= MaxUnacknowledged) {
        refusedForRoom_ = true;
        return false;
    }
    int mid = 0;
    const int code =
        mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), QualityOfService, retain);
    if (code == MOSQ_ERR_SUCCESS) {
        inFlight_.insert_or_assign(mid, topic);
    }
    AfterCall(MOSQ_ERR_SUCCESS); // a write that failed shows at the next read
    // Larger than the broker said it takes: sending it again would fail again.
    if (code == MOSQ_ERR_OVERSIZE_PACKET) {
        Post([this, topic, bytes = payload.size()] {
            events_.refused(topic, std::to_string(bytes) +
                                       " bytes, more than the largest packet the broker takes");
        });
        return true;
    }
    return code == MOSQ_ERR_SUCCESS;
}

// Neither held to MaxUnacknowledged nor counted, so it can be sent even when Publish would refuse.
bool BrokerClient::PublishFarewell(const std::string& topic, const std::string& payload) {
    if (phase_ != Phase::Connected)
        return false;
    int mid = 0;
    const int code =
        mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), QualityOfService, true);
    AfterCall(MOSQ_ERR_SUCCESS);
    if (code != MOSQ_ERR_SUCCESS)
        return false;
    // Acknowledgements are read only in OnSocket, on a later turn, so the ID is in place before
    // OnPublish compares it.
    farewellMid_ = mid;
    return true;
}

void BrokerClient::Subscribe(const std::string& pattern) {
    if (phase_ != Phase::Connected)
        return;
    int mid = 0;
    const int code = mqtt5_
                         ? mosquitto_subscribe_v5(client_, &mid, pattern.c_str(), QualityOfService,
                                                  MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr)
                         : mosquitto_subscribe(client_, &mid, pattern.c_str(), QualityOfService);
    if (code == MOSQ_ERR_SUCCESS)
        subscribing_.insert_or_assign(mid, pattern);
    AfterCall(MOSQ_ERR_SUCCESS);
}

void BrokerClient::Unsubscribe(const std::string& pattern) {
    if (phase_ != Phase::Connected)
        return;
    mosquitto_unsubscribe(client_, nullptr, pattern.c_str());
    AfterCall(MOSQ_ERR_SUCCESS);
}

void BrokerClient::Disconnect() {
    // Set before the DISCONNECT, so that when the socket closes EndSession neither reports a loss
    // nor schedules a retry.
    stopped_ = true;
    if (phase_ == Phase::Connected)
        mosquitto_disconnect(client_); // written at once; the socket closes with the client
}

std::uint64_t BrokerClient::TakeDroppedMessages() {
    return std::exchange(dropped_, 0);
}

void BrokerClient::OnConnect(mosquitto*, void* self, int code) {
    auto& client = *static_cast<BrokerClient*>(self);
    if (code == 0) {
        // Connected for the owner only when it hears of it, so that its first publication is
        // the one it makes on being told.
        client.Post([&client, session = client.session_] {
            if (session != client.session_ || client.phase_ != Phase::Handshake)
                return; // gone meanwhile; the owner hears that instead
            client.phase_ = Phase::Connected;
            client.connectedAt_ = Clock::now();
            client.events_.connected();
        });
        return;
    }
    // libmosquitto reports a 3.1.1 broker's "unacceptable protocol level" as MQTT 5's code.
    if (client.mqtt5_ && code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
        client.attempt_.fallBackToMqtt311 = true;
        client.attempt_.refusal = "the broker does not speak MQTT 5";
        return;
    }
    client.attempt_.refusalIsFinal = RefusalIsFinal(code, client.mqtt5_);
    client.attempt_.refusal = RefusalText(code, client.mqtt5_);
}

void BrokerClient::OnDisconnect(mosquitto*, void* self, int code, const mosquitto_property*) {
    // The broker's own reasons, in its DISCONNECT, are 0x80 and above; below are the library's.
    if (code >= MQTT_RC_UNSPECIFIED)
        static_cast<BrokerClient*>(self)->attempt_.brokerReason = code;
}

void BrokerClient::OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                               const mosquitto_property*) {
    auto& client = *static_cast<BrokerClient*>(self);
    const auto found = client.subscribing_.find(mid);
    if (found == client.subscribing_.end())
        return;
    // The granted QoS, or a failure code from 0x80 (MQTT 5's reason; 3.1.1's one failure).
    if (count >= 1 && granted[0] >= MQTT_RC_UNSPECIFIED)
        client.Post([&client, pattern = std::move(found->second), text = ReasonText(granted[0])] {
            client.events_.subscriptionRefused(pattern, text);
        });
    client.subscribing_.erase(found);
}

void BrokerClient::OnPublish(mosquitto*, void* self, int mid, int reason,
                             const mosquitto_property*) {
    auto& client = *static_cast<BrokerClient*>(self);
    if (const auto found = client.inFlight_.find(mid); found != client.inFlight_.end()) {
        // Under MQTT 5 a broker says why it refused a publication (its ACL, its size limit...);
        // under 3.1.1 it acknowledges it all the same.
        if (reason >= MQTT_RC_UNSPECIFIED)
            client.Post([&client, topic = std::move(found->second), text = ReasonText(reason)] {
                client.events_.refused(topic, text);
            });
        client.inFlight_.erase(found);
    }
    if (client.refusedForRoom_ && client.inFlight_.size() <= MaxUnacknowledged / 2) {
        client.refusedForRoom_ = false;
        client.Post(client.events_.room);
    }
    if (mid == client.farewellMid_)
        client.Post(client.events_.farewellAcknowledged);
}

void BrokerClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& client = *static_cast<BrokerClient*>(self);
    // A flood drops its oldest messages: for a command, a newer one for the same module follows.
    if (client.held_.size() >= MaxHeldMessages) {
        client.held_.pop_front();
        ++client.dropped_;
    }
    client.held_.push_back(
        {message->topic,
         HeldPayload::Of(message->payload, static_cast<std::size_t>(message->payloadlen)),
         message->retain, Clock::now()});
    // Only the message that makes the queue non-empty posts a HandOver, which then drains it all:
    // five messages in one read cost one post. A full queue that drops one and adds one stays at
    // 256 and posts nothing.
    if (client.held_.size() == 1)
        client.Post([&client] { client.HandOver(); });
}

void BrokerClient::HandOver() {
    while (!held_.empty()) {
        ReceivedMessage message = std::move(held_.front());
        // Removed before the handler runs, so the queue no longer holds a message that is being
        // handled.
        held_.pop_front();
        events_.message(std::move(message));
    }
}

void BrokerClient::OnLog(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR)
        return;
    auto& client = *static_cast<BrokerClient*>(self);
    client.attempt_.lastError = text;
    // A handshake that fails on a certificate will not mend by itself; other TLS errors (a broker
    // going away mid-session) are tried again as usual.
    const std::string line = text;
    if (client.phase_ != Phase::Connected && line.starts_with("OpenSSL Error") &&
        line.find("certificate") != std::string::npos)
        client.attempt_.certificateFailed = true;
}

} // namespace quenlo::mqtt
