#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// quenlo-modbus as a real process on 127.0.0.1, its first port picked by the system. The
// constructor returns once it printed its unit map and "ready", or throws.
class GatewayProcess {
public:
    // environment nullopt inherits ours.
    explicit GatewayProcess(
        const std::vector<std::string>& args,
        const std::optional<std::vector<std::string>>& environment = std::nullopt);

    std::uint16_t Port() const { return port_; }
    // The unit map as printed: one line per port and unit, the first port's first.
    const std::vector<std::string>& MapLines() const { return map_; }
    ChildProcess& Process() { return *process_; }
    // Waits for the map printed after a reload (the next "ready"), returns its lines.
    std::vector<std::string> WaitForMap();

private:
    std::unique_ptr<ChildProcess> process_;
    std::uint16_t port_ = 0;
    std::vector<std::string> map_;
    std::size_t readies_ = 0;
};

std::string GatewayProgram();

// A loopback port that nothing listens on once this returns.
std::uint16_t FreePort();

// "127.0.0.1:PORT"
std::string Loopback(std::uint16_t port);
