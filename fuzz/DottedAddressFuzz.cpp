// Dotted host texts: an accepted text is four integer texts from 0 to 255 joined by three dots,
// giving those parts in order; every address the system's own strict reader accepts is accepted
// with the same value; an address written back in dotted decimal reads back unchanged.
#include "FuzzCheck.h"
#include "HostAddress.h"
#include "IntegerText.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string DottedText(std::uint32_t hostOrder) {
    return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
           std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

// The parts of an accepted text, each checked on its own (a fourth part holding a dot is not an
// integer text); their address in host order.
std::uint32_t AddressOfParts(const std::string& text) {
    std::uint32_t hostOrder = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.', start) : text.size();
        FUZZ_CHECK(dot != std::string::npos);
        std::int32_t value = 0;
        FUZZ_CHECK(TryStrToInt(text.substr(start, dot - start), value));
        FUZZ_CHECK(value >= 0 && value <= 255);
        hostOrder = hostOrder << 8 | static_cast<std::uint32_t>(value);
        start = dot + 1;
    }
    return hostOrder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    in_addr address{};
    const bool accepted = TryParseDottedAddress(text, address);
    if (accepted)
        FUZZ_CHECK(ntohl(address.s_addr) == AddressOfParts(text));

    in_addr strict{};
    if (text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &strict) == 1) {
        FUZZ_CHECK(accepted);
        FUZZ_CHECK(address.s_addr == strict.s_addr);
    }

    if (size >= 4) {
        const std::uint32_t hostOrder = static_cast<std::uint32_t>(data[0]) << 24 |
                                        static_cast<std::uint32_t>(data[1]) << 16 |
                                        static_cast<std::uint32_t>(data[2]) << 8 | data[3];
        in_addr written{};
        FUZZ_CHECK(TryParseDottedAddress(DottedText(hostOrder), written));
        FUZZ_CHECK(ntohl(written.s_addr) == hostOrder);
    }
    return 0;
}
