#include "FullAcceptQueueListener.h"
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <utility>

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
    const LoopbackSocket bound = BindLoopback("FullAcceptQueueListener", 0);
    listener_.reset(bound.fd);
    port_ = bound.port;
    const sockaddr_in address = LoopbackAddress(port_);

    // How many connections fit in a queue of backlog 0 depends on the system (one on Linux),
    // so connect until one hangs.
    constexpr int maxQueued = 8;
    constexpr int hangProofMs = 200;
    for (int attempt = 0; attempt <= maxQueued; ++attempt) {
        FileDescriptor client(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!client)
            break;
        if (!ConnectsWithin(client.get(), address, hangProofMs))
            return;
        queued_.push_back(std::move(client));
    }
    throw std::runtime_error("FullAcceptQueueListener: the accept queue does not fill");
}
