#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

LoopbackSocket BindLoopback(const char* owner, int backlog, int flags) {
    LoopbackSocket bound;
    bound.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (bound.fd < 0 || bind(bound.fd, reinterpret_cast<sockaddr*>(&address), length) < 0 ||
        (backlog >= 0 && listen(bound.fd, backlog) < 0) ||
        getsockname(bound.fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        if (bound.fd >= 0)
            close(bound.fd);
        throw std::runtime_error(std::string(owner) + ": cannot bind on 127.0.0.1");
    }
    bound.port = ntohs(address.sin_port);
    return bound;
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}
