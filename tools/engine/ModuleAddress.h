#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::engine {

// Where a Modbus gateway serves a module: its unit identifier, on the gateway's own port unless
// another listen port is given.
struct ModbusUnit {
    std::uint8_t id = 0; // 1 to 247
    std::optional<std::uint16_t> listenPort;
};

// A module as named on the command line: HOST or HOST:PORT.
struct ModuleAddress {
    std::string host; // as typed: read later as the window reads a host
    std::uint16_t port = 0;
    std::string name = {}; // the site's own name for it from a --targets line; empty when none
    // The gateway's unit for it from a --targets line ("unit=ID[@PORT]"); the other programs
    // leave it aside.
    std::optional<ModbusUnit> unit = {};

    // "host:port", the module's name in messages and rows.
    std::string Label() const { return host + ":" + std::to_string(port); }
    // As the log names it: by its name when the inventory gives one ("cold (host:port)").
    std::string Shown() const { return name.empty() ? Label() : name + " (" + Label() + ")"; }
    // As its line gave it ("cold = host:port").
    std::string Written() const { return name.empty() ? Label() : name + " = " + Label(); }
    // As a reload compares it: the same name and address are the same module.
    std::string InventoryKey() const { return name + "=" + Label(); }
};

// Only decimal digits, 1 to 65535: a script wants a typo refused, not wrapped.
std::optional<std::uint16_t> ParseStrictPort(std::string_view text);

// Splits at the last colon; a text without one takes defaultPort. Throws std::invalid_argument
// with a message for an empty host or a port that is not strict.
ModuleAddress ParseModuleAddress(const std::string& text, std::uint16_t defaultPort);

} // namespace quenlo::engine
