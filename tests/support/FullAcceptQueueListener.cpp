#include "FullAcceptQueueListener.h"
#include "LoopbackSocket.h"
#include "PeerSockets.h"
#include "TcpSocket.h"

#include <stdexcept>
#include <utility>

namespace {

// Connects without blocking; true when the connection completes within waitMs.
bool ConnectsWithin(int fd, const sockaddr_in& address, int waitMs) {
    if (ConnectSocket(fd, address) == 0)
        return true;
    PeerPollEntry waited{PollHandle(fd), POLLOUT, 0};
    return PollPeerSockets(&waited, 1, waitMs) == 1 && PendingSocketError(fd) == 0;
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
        FileDescriptor client = OpenStreamSocket(SocketMode::NonBlocking);
        if (!client)
            break;
        if (!ConnectsWithin(client.get(), address, hangProofMs))
            return;
        queued_.push_back(std::move(client));
    }
    throw std::runtime_error("FullAcceptQueueListener: the accept queue does not fill");
}
