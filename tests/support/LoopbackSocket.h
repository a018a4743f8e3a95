#pragma once

#include "SocketAddress.h"

#include <cstdint>

// A TCP socket bound to 127.0.0.1 on a port the system picks, for test peers.
struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;
};

// Listens with the given backlog; a negative backlog leaves the socket bound but not listening,
// so that connects to its port are refused. `flags` adds SOCK_NONBLOCK and the like.
// Throws std::runtime_error naming `owner` when the system refuses.
LoopbackSocket BindLoopback(const char* owner, int backlog, int flags = 0);

constexpr int NotListening = -1;

// 127.0.0.1 with the given port, ready for bind or connect.
sockaddr_in LoopbackAddress(std::uint16_t port);
