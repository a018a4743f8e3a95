/*
 * Keeps the allowed hosts and IPv4 ranges and tells whether a name or an address is among them.
 * Add sorts each entry into ranges_ or hosts_; a host written as a dotted address is matched by
 * AllowsAddress alone, another host by AllowsName alone. Nothing is resolved here, so a name entry
 * does not admit the address behind it.
 */
#include "AllowList.h"

#include "HostAddress.h"
#include "ListenAddress.h"
#include "ModuleAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <stdexcept>

namespace quenlo::engine {

namespace {

// Both ends are passed, so texts of different lengths are unequal; tolower needs the cast because
// a negative char is outside its domain.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// At most two digits reach stoul, so it cannot overflow; 33 to 99 are refused after the
// conversion.
std::optional<unsigned> PrefixLength(const std::string& text) {
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    const unsigned length = static_cast<unsigned>(std::stoul(text));
    return length <= 32 ? std::optional(length) : std::nullopt;
}

} // namespace

void AllowList::Add(const std::string& entry) {
    const std::size_t slash = entry.find('/');
    if (slash != std::string::npos) {
        in_addr network{};
        const auto length = PrefixLength(entry.substr(slash + 1));
        if (!TryParseDottedAddress(entry.substr(0, slash), network) || !length)
            throw std::invalid_argument("\"" + entry +
                                        "\": a range is an IPv4 address, / and 0 to 32");
        // Shifting 32 bits by 32 is undefined, so /0 gets its own mask of 0, which matches every
        // address. A /24 shifts by 8 and gives 0xFFFFFF00.
        const std::uint32_t mask = *length == 0 ? 0 : ~std::uint32_t{0} << (32 - *length);
        // Host byte order lines the first octet up with the mask's high bits. Masking drops the
        // host part: a /24 entry ending in .77 is kept as ending in .0.
        ranges_.push_back({ntohl(network.s_addr) & mask, mask});
        return;
    }
    // The default port 0 stands for "none given"; the entry's port then stays unset and matches
    // any port.
    const ModuleAddress address = ParseModuleAddress(entry, 0);
    Host host{address.host, std::nullopt, std::nullopt};
    if (address.port != 0)
        host.port = address.port;
    in_addr dotted{};
    // Setting the address is what moves the entry from name matching to address matching.
    if (TryParseDottedAddress(address.host, dotted))
        host.address = dotted;
    hosts_.push_back(std::move(host));
}

bool AllowList::HasAddressEntries() const {
    return !ranges_.empty() || std::any_of(hosts_.begin(), hosts_.end(),
                                           [](const Host& entry) { return entry.address; });
}

// Ranges are not consulted, since a name says nothing about its address.
bool AllowList::AllowsName(const std::string& host, std::uint16_t port) const {
    return std::any_of(hosts_.begin(), hosts_.end(), [&](const Host& entry) {
        return !entry.address && EqualsIgnoringCase(entry.name, host) &&
               (!entry.port || *entry.port == port);
    });
}

bool AllowList::AllowsAddress(in_addr address, std::uint16_t port) const {
    const std::uint32_t value = ntohl(address.s_addr);
    // Ranges are compared in host order and ignore the port. Single hosts are compared as stored,
    // both sides in network order, and their port counts when given.
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [&](const Range& range) { return (value & range.mask) == range.network; }) ||
           std::any_of(hosts_.begin(), hosts_.end(), [&](const Host& entry) {
               return entry.address && entry.address->s_addr == address.s_addr &&
                      (!entry.port || *entry.port == port);
           });
}

// A loopback listener gives false whatever the list holds.
bool OpenToEveryone(const AllowList& allow, const sockaddr_storage& listen) {
    return allow.Empty() && !IsLoopback(listen);
}

} // namespace quenlo::engine
