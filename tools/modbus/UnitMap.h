#pragma once

#include "ModuleAddress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::modbus {

// Which module each unit id of each listen port reaches, as the inventory states it: a module's
// unit=ID[@PORT], on the gateway's own port unless another is given. Units are never derived
// from a line's position, so inserting a line renumbers nothing. A port with exactly one module
// lets units 0, 1 and 255 reach it too (clients that send any of these to a single device);
// with several, 0 and 255 reach nothing, and nothing is ever broadcast.
class UnitMap {
public:
    struct Entry {
        std::size_t module;                   // the caller's index
        const engine::ModuleAddress* address; // outlives the call only
    };

    // Throws std::invalid_argument naming the modules: a module without unit= among several,
    // two modules with one unit on one port.
    UnitMap(const std::vector<Entry>& modules, std::uint16_t mainPort);

    std::optional<std::size_t> Module(std::uint16_t port, std::uint8_t unit) const;
    std::vector<std::uint16_t> Ports() const;
    // One line per module: "HOST:PORT unit N: NAME = HOST:PORT", units 0, 1, 255 where they
    // reach it; the main port's first.
    std::vector<std::string> Lines(const std::string& listenHost) const;

private:
    struct Port {
        std::array<std::optional<std::size_t>, 256> units{};
        std::vector<std::pair<std::uint8_t, std::string>> shown; // unit, module as written
    };
    std::uint16_t mainPort_;
    std::map<std::uint16_t, Port> ports_;
};

} // namespace quenlo::modbus
