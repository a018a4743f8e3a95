/*
 * Turns listening addresses from text to socket form and back, and opens the sockets on them. The
 * address travels as a sockaddr_storage whose family field tells the other functions which layout
 * to read, so it must be set before they are called. ListeningSocket also writes to the address it
 * is given: afterwards it holds what was really bound, ready for ListenAddressText.
 */
#include "ListenAddress.h"

#include "HostAddress.h"
#include "ModuleAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace quenlo::engine {

sockaddr_storage ParseListenAddress(const std::string& option, const std::string& text) {
    // The last colon, since an IPv6 address has its own: "[::1]:9861" splits into "[::1]" and
    // "9861". Without brackets "::1" would leave ":" as the host, which is no IPv4 address.
    const std::size_t colon = text.rfind(':');
    const auto notAnAddress = [&] {
        return std::invalid_argument(option + ": \"" + text +
                                     "\" is not ADDR:PORT (or [IPV6-ADDR]:PORT)");
    };
    if (colon == std::string::npos)
        throw notAnAddress();
    // ":PORT", as the Prometheus exporters take it: every address, IPv6 and IPv4.
    const std::string host = colon == 0 ? "[::]" : text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    // ParseStrictPort starts at 1, so 0 is let through here. A bad port is held as an empty value
    // until the address has been checked, so a wrong address is reported first.
    const auto port = portText == "0" ? std::optional<std::uint16_t>(0) : ParseStrictPort(portText);
    sockaddr_storage address{};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        // inet_pton wants the address without its brackets, and returns 1 only on success.
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) != 1)
            throw notAnAddress();
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port.value_or(0));
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        if (!TryParseDottedAddress(host, v4.sin_addr))
            throw notAnAddress();
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port.value_or(0));
    }
    if (!port)
        throw std::invalid_argument(option + ": \"" + text +
                                    "\": the port must be a number from 0 to 65535");
    return address;
}

std::string ListenAddressText(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN];
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4.sin_port));
}

namespace {

// The address part of an IPv4 or IPv6 socket address, and its length.
std::pair<const void*, std::size_t> AddressBytes(const sockaddr& address) {
    if (address.sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return {&v6, sizeof v6};
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    return {&v4, sizeof v4};
}

} // namespace

// The raw bytes, 4 for IPv4 and 16 for IPv6, so keys of the two families never match. They may
// include zeros, hence the explicit length.
std::string ClientAddressKey(const sockaddr& address) {
    const auto [bytes, length] = AddressBytes(address);
    return std::string(static_cast<const char*>(bytes), length);
}

std::string ClientAddressText(const sockaddr& address) {
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(address.sa_family == AF_INET6 ? AF_INET6 : AF_INET, AddressBytes(address).first, text,
              sizeof text);
    return text;
}

bool IsLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
}

socklen_t AddressLength(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

namespace {

bool IsEveryIPv6Address(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 &&
           IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

} // namespace

int ListeningSocket(sockaddr_storage& address, int backlog, bool shared) {
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only the every-address form has an IPv4 equal; a specific IPv6 address fails with the
    // system's reason.
    if (fd < 0 && errno == EAFNOSUPPORT && IsEveryIPv6Address(address)) {
        // No IPv6 on this system: every address is every IPv4 one.
        const auto port = reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
        address = {};
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        // Copied as it is, already in network byte order.
        v4.sin_port = port;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    const int on = 1;
    const int off = 0;
    socklen_t length = sizeof address;
    // Must be set before bind. After the fallback above the address is IPv4, and this is skipped.
    if (fd >= 0 && IsEveryIPv6Address(address))
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off); // IPv4 clients as well
    // The chain stops at the first failure, so errno is that step's. The options come before bind
    // to take effect on it, and getsockname after it, when a port given as 0 has become a real
    // one.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (shared && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), AddressLength(address)) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before close, which may change errno.
        const std::string reason = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot listen on " + ListenAddressText(address) + ": " + reason);
    }
    // The caller owns the descriptor and closes it.
    return fd;
}

} // namespace quenlo::engine
