#pragma once

#include "ChildProcess.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// A real Prometheus server on 127.0.0.1 (a free port) with its storage in a temporary folder,
// removed with it. The configuration is written into that folder, beside a link to each file
// it names; the constructor returns once the server is ready, or throws.
class PrometheusServer {
public:
    static constexpr ChildProcess::Duration StartTimeout{30000};

    PrometheusServer(const std::string& configuration,
                     const std::vector<std::filesystem::path>& companionFiles);
    ~PrometheusServer();
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    // The `data.result` of an instant query through the HTTP API.
    nlohmann::json Query(const std::string& expression);

private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};
