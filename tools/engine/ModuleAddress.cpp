/*
 * Splits a module's text into host and port, throwing when either is unusable.
 */
#include "ModuleAddress.h"

#include "StrictNumber.h"

#include <stdexcept>

namespace quenlo::engine {

std::optional<std::uint16_t> ParseStrictPort(std::string_view text) {
    const auto port = common::WholeNumber<std::uint16_t>(text);
    // The type cannot hold more than 65535, so only zero is left to refuse.
    if (!port || *port < 1)
        return std::nullopt;
    return port;
}

ModuleAddress ParseModuleAddress(const std::string& text, std::uint16_t defaultPort) {
    const std::size_t colon = text.rfind(':');
    // Without a colon, npos makes substr take the whole text as the host.
    ModuleAddress address{text.substr(0, colon), defaultPort};
    if (colon != std::string::npos) {
        const auto port = ParseStrictPort(std::string_view(text).substr(colon + 1));
        if (!port)
            throw std::invalid_argument("\"" + text +
                                        "\": the port must be a number from 1 to 65535");
        address.port = *port;
    }
    // Reached by ":502" and by empty text; ":x" has already failed on its port.
    if (address.host.empty())
        throw std::invalid_argument("\"" + text + "\": the host is missing");
    return address;
}

} // namespace quenlo::engine
