/*
 * Checks how host text becomes an IPv4 address. Text that TryParseDottedAddress accepts must give
 * the same address through ResolveHostAddress, and DottedAddressText must write it back in plain
 * decimal. Text it refuses is left to name resolution, where localhost and the reserved .invalid
 * names have fixed results.
 */
#include "HostAddress.h"
#include "ByteText.h"
#include "Raises.h"
#include "TcpErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Dotted(in_addr address) {
    const std::uint32_t hostOrder = ntohl(address.s_addr);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += std::to_string((hostOrder >> shift) & 0xFF) + (shift > 0 ? "." : "");
    return text;
}

struct AddressCase {
    const char* host;
    const char* address;
};

class DottedHost : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DottedHost, IsUsedWithoutLookUp) {
    in_addr address{};
    ASSERT_TRUE(TryParseDottedAddress(GetParam().host, address));
    EXPECT_EQ(Dotted(address), GetParam().address);
    EXPECT_EQ(DottedAddressText(address), GetParam().address);
    EXPECT_EQ(Dotted(ResolveHostAddress(GetParam().host)), GetParam().address);
}

// A part may be decimal, or hexadecimal after $, x or 0x in either case: $C0 is 12 * 16 = 192.
// Blanks and a sign may lead a part, and -0 counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Hosts, DottedHost,
    ::testing::Values(AddressCase{"192.168.1.20", "192.168.1.20"},
                      AddressCase{"010.0.0.1", "10.0.0.1"}, // decimal, not octal
                      AddressCase{"$C0.xA8.0X1.0x14", "192.168.1.20"},
                      AddressCase{" 1.  2.+3.4", "1.2.3.4"}, AddressCase{"-0.0.0.0", "0.0.0.0"},
                      AddressCase{"255.255.255.255", "255.255.255.255"}));

class NotDottedHost : public ::testing::TestWithParam<const char*> {};

TEST_P(NotDottedHost, GoesToTheResolver) {
    in_addr address{};
    EXPECT_FALSE(TryParseDottedAddress(GetParam(), address));
}

// One bad part refuses the whole text: 256 and $100 (also 256) exceed an octet, -1 is below it.
// There must be exactly four parts, and a blank may not follow the last.
INSTANTIATE_TEST_SUITE_P(Hosts, NotDottedHost,
                         ::testing::Values("256.0.0.1", "1.2.3.-1", "1.2.3", "1.2.3.4.5",
                                           "1.2.3.4 ", "1..2.3", "", "...", "a.b.c.d", "1.2.3.$100",
                                           "127.0.0.1.", "localhost"));

class LocalhostHost : public ::testing::TestWithParam<const char*> {};

TEST_P(LocalhostHost, IsLoopbackInAnyCase) {
    EXPECT_EQ(Dotted(ResolveHostAddress(GetParam())), "127.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(Hosts, LocalhostHost,
                         ::testing::Values("localhost", "LOCALHOST", "LocalHost", "lOCALHOSt"));

// The reserved .invalid domain is answered at once, so no test asks a name server.
class ReservedInvalidName : public ::testing::TestWithParam<const char*> {};

TEST_P(ReservedInvalidName, IsHostNotFoundWithoutLookUp) {
    EXPECT_TRUE(
        Raises<ETcpSocketError>([host = GetParam()] { ResolveHostAddress(host); },
                                Windows1252("Erreur de socket # 11001\r\nHôte non trouvé.")));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ReservedInvalidName,
                         ::testing::Values("no-such-host.invalid", "INVALID", "a.b.Invalid.",
                                           "invalid."));

} // namespace
