/*
 * Binds a TCP socket to a loopback port the system picks and reads the port back with getsockname.
 * A negative backlog skips listen, so connects are refused.
 */
#include "LoopbackSocket.h"
#include "FileDescriptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

LoopbackSocket BindLoopback(const char* owner, int backlog, int flags) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (!socket || bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) < 0 ||
        (backlog >= 0 && listen(socket.get(), backlog) < 0) ||
        getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0)
        throw std::runtime_error(std::string(owner) + ": cannot bind on 127.0.0.1");
    // The caller takes over the bare descriptor and must close it.
    return LoopbackSocket{socket.release(), ntohs(address.sin_port)};
}
