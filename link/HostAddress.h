#pragma once

#include "LinkFailure.h"
#include "SocketAddress.h"

#include <optional>
#include <string>

// A text of exactly four dot-separated parts, each an integer text from 0 to 255, as an IPv4
// address (parts in order); false for any other text. No look-up.
bool TryParseDottedAddress(const std::string& text, in_addr& address);
// The address as that text ("192.168.1.100").
std::string DottedAddressText(in_addr address);

// The IPv4 address the client connects to for a host text: "localhost" in any case is
// 127.0.0.1, a dotted address is used as is, a name in the reserved .invalid domain is not found
// (11001) without a look-up, anything else is looked up and its first IPv4 address is used.
// A failed look-up throws ETcpSocketError with the look-up's number.
in_addr ResolveHostAddress(const std::string& host);

// What the same steps find before any look-up, for callers that must not wait on a name server
// where they stand: the address when no look-up is needed, the failure of a name that is never
// found (the .invalid domain, 11001), neither for a name to look up.
struct AddressBeforeLookUp {
    std::optional<in_addr> address;
    std::optional<LinkFailure> failure;

    bool NeedsLookUp() const { return !address && !failure; }
};
AddressBeforeLookUp AddressWithoutLookUp(const std::string& host);
// Looks a name up (blocking): 0 and the address, or the failure's Windows Sockets number.
int LookUpHostAddress(const std::string& host, in_addr& address);
