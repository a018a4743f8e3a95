/*
 * Does the loopback bind with Windows Sockets: the system picks the port, getsockname reads it
 * back, and a negative backlog skips listen.
 */
#include "LoopbackSocket.h"
#include "PeerSockets.h"

#include <stdexcept>
#include <string>

LoopbackSocket BindLoopback(const char* owner, int backlog, int flags) {
    // Winsock calls fail until the library is started, so this comes first.
    StartSocketLibrary();
    // Of the flags only SOCK_NONBLOCK has an effect here.
    FileDescriptor socket = OpenStreamSocket((flags & SOCK_NONBLOCK) != 0 ? SocketMode::NonBlocking
                                                                          : SocketMode::Blocking);
    sockaddr_in address = LoopbackAddress(0);
    int length = sizeof address;
    const SOCKET raw = static_cast<SOCKET>(socket.get());
    if (!socket || bind(raw, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog >= 0 && listen(raw, backlog) != 0) ||
        getsockname(raw, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string(owner) + ": cannot bind on 127.0.0.1");
    return LoopbackSocket{socket.release(), ntohs(address.sin_port)};
}
