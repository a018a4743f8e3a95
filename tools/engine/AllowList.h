#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace quenlo::engine {

// The addresses a daemon lets through: the modules the exporter may reach, the clients the Modbus
// gateway accepts. IPv4 ranges ("10.1.0.0/16") and hosts with or without a port ("gateway.site",
// "10.1.2.3:2000"). A host entry that is a dotted address matches that address however the
// target names it; a name matches the same name (any case).
class AllowList {
public:
    // Throws std::invalid_argument with a message for an entry it cannot read.
    void Add(const std::string& entry);
    bool Empty() const { return ranges_.empty() && hosts_.empty(); }
    // Whether a range or a dotted address is listed, which a name might stand for.
    bool HasAddressEntries() const;

    // Whether the entries let the host (as the target names it) be reached at this port.
    bool AllowsName(const std::string& host, std::uint16_t port) const;
    // The same for the address the host stands for; a range or dotted entry can match it.
    bool AllowsAddress(in_addr address, std::uint16_t port) const;

private:
    struct Range {
        std::uint32_t network = 0; // host order
        std::uint32_t mask = 0;
    };
    struct Host {
        std::string name;
        std::optional<in_addr> address; // when the name is a dotted address
        std::optional<std::uint16_t> port;
    };
    std::vector<Range> ranges_;
    std::vector<Host> hosts_;
};

// Whether serving on the address with these entries would let anyone in: off loopback with no
// entry, which the daemons refuse.
bool OpenToEveryone(const AllowList& allow, const sockaddr_storage& listen);

} // namespace quenlo::engine
