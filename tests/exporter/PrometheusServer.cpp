/*
 * Runs a Prometheus server for the length of a test and queries it over HTTP. The constructor
 * fills a temporary folder, starts the process with paths into it and polls until the server
 * answers ready. Queries go to the same loopback port. The destructor stops the process before it
 * deletes the folder, because the server keeps its storage there.
 */
#include "PrometheusServer.h"

#include "ExporterProcess.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr std::chrono::milliseconds PollEvery{200};
constexpr ChildProcess::Duration StopTimeout{10000};

std::string UrlEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // A plain char can be negative for bytes from 0x80 up, which neither isalnum nor the hex
        // index may be given. '{' is 0x7B, so its halves 7 and 11 give %7B.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded.push_back(c);
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
    }
    return encoded;
}

bool Ready(std::uint16_t port) {
    try {
        return HttpGet(port, "/-/ready").status == 200;
    } catch (const std::runtime_error&) {
        return false; // not listening yet
    }
}

} // namespace

PrometheusServer::PrometheusServer(const std::string& configuration,
                                   const std::vector<std::filesystem::path>& companionFiles) {
    char folder[] = "/tmp/prometheus-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder_ = folder;
    std::ofstream(folder_ / "prometheus.yml") << configuration;
    for (const auto& file : companionFiles)
        std::filesystem::create_symlink(file, folder_ / file.filename());
    port_ = FreeLoopbackPort();
    process_ = std::make_unique<ChildProcess>(
        "prometheus",
        std::vector<std::string>{"--config.file=" + (folder_ / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (folder_ / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--log.level=warn"});
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (!Ready(port_)) {
        // A server that exits early ends the wait at once; otherwise this call is also the pause
        // between two probes.
        if (std::chrono::steady_clock::now() > deadline || process_->WaitForExit(PollEvery))
            throw std::runtime_error("Prometheus did not become ready; its errors: " +
                                     process_->Errors());
    }
}

PrometheusServer::~PrometheusServer() {
    process_->Signal(SIGTERM);
    process_->WaitForExit(StopTimeout);
    process_.reset();
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

nlohmann::json PrometheusServer::Query(const std::string& expression) {
    const HttpAnswer answer = HttpGet(port_, "/api/v1/query?query=" + UrlEncoded(expression));
    // With exceptions off, a body that is not JSON becomes a discarded value, so the error below
    // can still quote it.
    const auto reply = nlohmann::json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || reply.is_discarded() || reply.value("status", "") != "success")
        throw std::runtime_error("query " + expression + " failed: " + answer.body);
    return reply["data"]["result"];
}
