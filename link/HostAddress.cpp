/*
 * Turns a host text into an IPv4 address, trying first what can be settled without a name server.
 * ResolveHostAddress runs AddressWithoutLookUp and makes the blocking LookUpHostAddress call only
 * when that gives neither an address nor a failure. The helpers keep no state, and failures travel
 * as values until ResolveHostAddress throws them.
 */
#include "HostAddress.h"

#include "IntegerText.h"
#include "SocketErrors.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace {

// Only text is folded, so lowerCase must already be in lower case or nothing matches.
bool EqualsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    return text.size() == lowerCase.size() &&
           std::equal(text.begin(), text.end(), lowerCase.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool IsLocalhost(const std::string& host) {
    return EqualsIgnoringCase(host, "localhost");
}

// RFC 6761 reserves "invalid." never to resolve and asks resolver libraries to answer it
// negatively at once; glibc asks the name server anyway, which fails differently offline.
bool IsInReservedInvalidDomain(std::string_view host) {
    // One trailing root dot is ignored, so "plc.invalid." counts like "plc.invalid".
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    const std::string_view domain = "invalid";
    if (host.size() < domain.size() ||
        !EqualsIgnoringCase(host.substr(host.size() - domain.size()), domain))
        return false;
    // The suffix must be a whole label: "plc.invalid" matches, "notinvalid" does not.
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

} // namespace

bool TryParseDottedAddress(const std::string& text, in_addr& address) {
    std::uint32_t hostOrder = 0;
    std::size_t partStart = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.', partStart);
        const bool last = part == 3;
        // A dot must follow each of the first three parts and none the fourth: "1.2.3" fails at
        // part 2, "1.2.3.4.5" at part 3.
        if (last != (dot == std::string::npos))
            return false;
        const std::size_t partEnd = last ? text.size() : dot;
        std::int32_t value = 0;
        // TryStrToInt also takes signs and hexadecimal, so "$C0" reads as 192 and a negative value
        // has to be refused here.
        if (!TryStrToInt(text.substr(partStart, partEnd - partStart), value) || value < 0 ||
            value > 255)
            return false;
        hostOrder = (hostOrder << 8) | static_cast<std::uint32_t>(value);
        partStart = partEnd + 1;
    }
    // Written only once all four parts are read, so a refused text leaves address untouched.
    address.s_addr = htonl(hostOrder);
    return true;
}

std::string DottedAddressText(in_addr address) {
    // s_addr holds the parts in network order, first part first.
    const auto* parts = reinterpret_cast<const unsigned char*>(&address.s_addr);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

AddressBeforeLookUp AddressWithoutLookUp(const std::string& host) {
    if (IsLocalhost(host)) {
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        return {loopback, std::nullopt};
    }
    in_addr address{};
    if (TryParseDottedAddress(host, address))
        return {address, std::nullopt};
    if (IsInReservedInvalidDomain(host))
        return {std::nullopt, SocketFailure(WSAHOST_NOT_FOUND)};
    return {};
}

in_addr ResolveHostAddress(const std::string& host) {
    const AddressBeforeLookUp known = AddressWithoutLookUp(host);
    if (known.failure)
        throw SocketError(known.failure->errorNumber);
    if (known.address)
        return *known.address;
    in_addr address{};
    if (const int failure = LookUpHostAddress(host, address); failure != 0)
        throw SocketError(failure);
    return address;
}
