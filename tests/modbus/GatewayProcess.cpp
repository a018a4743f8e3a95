/*
 * Runs the gateway on a port the system picks and learns from its printed text where it listens.
 * The constructor starts the process, waits for the first map and takes the port from it; later
 * WaitForMap calls pick up the maps printed after reloads. Each call reads the output again from
 * the start, so readies_, the count of "ready" lines already used, is what tells a new map from an
 * old one.
 */
#include "GatewayProcess.h"

#include "LoopbackSocket.h"

#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

constexpr ChildProcess::Duration StartTimeout{5000};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::string GatewayProgram() {
    return QUENLO_MODBUS;
}

std::uint16_t FreePort() {
    const LoopbackSocket socket = BindLoopback("FreePort", NotListening);
    close(socket.fd);
    return socket.port;
}

std::string Loopback(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

GatewayProcess::GatewayProcess(const std::vector<std::string>& args,
                               const std::optional<std::vector<std::string>>& environment) {
    std::vector<std::string> all{"--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    process_ = std::make_unique<ChildProcess>(GatewayProgram(), all, environment);
    map_ = WaitForMap();
    if (map_.empty())
        throw std::runtime_error("quenlo-modbus printed no unit map: " + process_->Errors());
    const std::string& first = map_.front(); // "127.0.0.1:PORT units ..."
    // stoi stops at the first character that is no digit, so "40123 units 1" gives 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(first.find(':') + 1)));
}

std::vector<std::string> GatewayProcess::WaitForMap() {
    const std::size_t wanted = readies_ + 1;
    const auto until = std::chrono::steady_clock::now() + StartTimeout;
    const auto readyLines = [&] {
        std::size_t count = 0;
        for (const auto& text : Lines(process_->Output()))
            count += text == "ready";
        return count;
    };
    while (readyLines() < wanted) {
        // A zero wait only polls, so a gateway that exited early is reported without waiting out
        // the timeout.
        if (std::chrono::steady_clock::now() > until ||
            process_->WaitForExit(ChildProcess::Duration(0)))
            throw std::runtime_error("quenlo-modbus is not ready: " + process_->Errors());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    readies_ = wanted;
    // The lines between the previous "ready" and this one.
    std::vector<std::string> map;
    // With the output A, ready, B, ready and wanted at 2, A is dropped at the first "ready" and B
    // is returned.
    std::size_t readies = 0;
    for (const auto& text : Lines(process_->Output())) {
        if (text == "ready") {
            if (++readies == wanted)
                break;
            map.clear();
            continue;
        }
        map.push_back(text);
    }
    return map;
}
