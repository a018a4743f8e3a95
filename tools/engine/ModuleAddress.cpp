#include "ModuleAddress.h"

#include <stdexcept>

std::optional<std::uint16_t> ParseStrictPort(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

ModuleAddress ParseModuleAddress(const std::string& text, std::uint16_t defaultPort) {
    const std::size_t colon = text.rfind(':');
    ModuleAddress address{text.substr(0, colon), defaultPort};
    if (colon != std::string::npos) {
        const auto port = ParseStrictPort(std::string_view(text).substr(colon + 1));
        if (!port)
            throw std::invalid_argument("\"" + text +
                                        "\": the port must be a number from 1 to 65535");
        address.port = *port;
    }
    if (address.host.empty())
        throw std::invalid_argument("\"" + text + "\": the host is missing");
    return address;
}
