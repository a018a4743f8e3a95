#pragma once

#include <map>
#include <optional>
#include <string>

namespace quenlo::exporter {

// The listener's TLS and basic authentication, from a file in the web configuration format that
// Prometheus exporters share:
//
//   tls_server_config:
//     cert_file: exporter.crt      # PEM; relative paths from the file's folder
//     key_file: exporter.key
//   basic_auth_users:
//     prometheus: $2y$10$...       # bcrypt hashes only
//
// Other settings of that format are refused by name rather than silently ignored.
struct WebConfig {
    struct Tls {
        std::string certificatePem;
        std::string keyPem;
    };
    std::optional<Tls> tls;
    std::map<std::string, std::string> users; // name -> bcrypt hash; empty: no authentication
};

// Throws std::invalid_argument with a message that names the file and what is wrong in it.
WebConfig ReadWebConfig(const std::string& path);

} // namespace quenlo::exporter
