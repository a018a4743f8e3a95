#include "FullAcceptQueueListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connects without blocking; true when the connection completes within waitMs.
bool ConnectsWithin(int fd, const sockaddr_in& address, int waitMs) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    pollfd waited{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    return poll(&waited, 1, waitMs) == 1 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

FullAcceptQueueListener::FullAcceptQueueListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) < 0 ||
        listen(listener_, 0) < 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        throw std::runtime_error("FullAcceptQueueListener: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);

    // How many connections fit in a queue of backlog 0 depends on the system (one on Linux),
    // so connect until one hangs.
    constexpr int maxQueued = 8;
    constexpr int hangProofMs = 200;
    for (int attempt = 0; attempt <= maxQueued; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (!ConnectsWithin(fd, address, hangProofMs)) {
            close(fd);
            return;
        }
        queued_.push_back(fd);
    }
    throw std::runtime_error("FullAcceptQueueListener: the accept queue does not fill");
}

FullAcceptQueueListener::~FullAcceptQueueListener() {
    for (const int fd : queued_)
        close(fd);
    close(listener_);
}
