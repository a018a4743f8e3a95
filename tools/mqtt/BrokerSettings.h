#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quenlo::mqtt {

// How to reach the broker and who the bridge is there: what the command line gives the broker
// client, apart from the client itself and its threads.
struct BrokerSettings {
    std::string host;
    std::uint16_t port = 1883;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> caFile; // TLS with the server's certificate verified
    std::optional<std::string> certFile;
    std::optional<std::string> keyFile;
    std::string clientId;
    std::string willTopic; // the broker publishes OfflinePayload there, retained, if we vanish
    std::chrono::seconds keepAlive{30};
    // An attempt's time for the TCP, TLS and MQTT handshakes together.
    std::chrono::milliseconds connectTimeout{10000};
    // The first wait before trying again; it doubles up to BrokerClient::LongestRetryFactor times.
    std::chrono::milliseconds retryDelay{1000};
};

} // namespace quenlo::mqtt
