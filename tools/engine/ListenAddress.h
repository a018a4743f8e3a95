#pragma once

#include <string>
#include <sys/socket.h>

namespace quenlo::engine {

// The address a daemon serves on, as written on the command line: an IPv4 address and port
// ("127.0.0.1:9861"), an IPv6 one in brackets ("[::1]:9861"), or none (":9861": every address,
// "[::]:9861", which takes IPv4 clients too); port 0 lets the system pick.
// Throws std::invalid_argument with a message naming the option for any other text.
sockaddr_storage ParseListenAddress(const std::string& option, const std::string& text);
// Written back in the same form.
std::string ListenAddressText(const sockaddr_storage& address);
bool IsLoopback(const sockaddr_storage& address);
// A client's address without its port: its bytes, so that its connections from any port count as
// one client's, and as text for the log ("192.0.2.7", "2001:db8::7").
std::string ClientAddressKey(const sockaddr& address);
std::string ClientAddressText(const sockaddr& address);
socklen_t AddressLength(const sockaddr_storage& address);
// A listening TCP socket (SO_REUSEADDR, close-on-exec) on the address, whose port is then the one
// the system picked when it was 0; on every IPv6 address it takes IPv4 clients too, and where the
// system has no IPv6 it is every IPv4 address instead. Throws std::runtime_error "cannot listen on
// ADDR:PORT: why". Shared (SO_REUSEPORT), the process's other loops listen on the same port, each
// on a socket of its own, and the system spreads the new connections among them.
int ListeningSocket(sockaddr_storage& address, int backlog, bool shared = false);

} // namespace quenlo::engine
