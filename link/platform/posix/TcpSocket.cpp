#include "TcpSocket.h"

#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpErrors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr int ConnectWaitSliceMs = 125;

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

ETcpSocketError LastSocketError() {
    return SocketError(SocketErrorNumberFromErrno(errno));
}

// Waits for a connect attempt that goes on in the background. The slices never delay the result:
// poll returns as soon as the attempt ends. Without a positive time-out the system ends it.
void WaitForConnection(int fd, int timeoutMs) {
    const bool bounded = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int remaining = bounded ? RemainingMs(deadline) : ConnectWaitSliceMs;
        if (remaining == 0)
            throw ETcpConnectTimeout(TcpErrorText::ConnectTimeout);
        pollfd waited{fd, POLLOUT, 0};
        const int ready = poll(&waited, 1, std::min(remaining, ConnectWaitSliceMs));
        if (ready < 0 && errno != EINTR)
            throw LastSocketError();
        if (ready > 0) {
            if ((waited.revents & (POLLERR | POLLHUP)) == 0)
                return; // connected; a failed attempt always reports an error or a hang-up
            if (const int error = PendingSocketError(fd); error != 0)
                throw SocketError(SocketErrorNumberFromErrno(error));
            return;
        }
    }
}

timeval Timeval(int timeoutMs) {
    return timeval{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
}

} // namespace

void StartSocketLibrary() {}

FileDescriptor OpenStreamSocket(SocketMode mode) {
    const int nonBlocking = mode == SocketMode::NonBlocking ? SOCK_NONBLOCK : 0;
    return FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | nonBlocking, 0));
}

int LastSocketFailure() {
    return errno;
}

int SocketErrorNumberOf(int failure) {
    return SocketErrorNumberFromErrno(failure);
}

bool IsInterruption(int failure) {
    return failure == EINTR;
}

bool IsWouldBlock(int failure) {
    return failure == EAGAIN || failure == EWOULDBLOCK;
}

bool IsConnectInProgress(int failure) {
    return failure == EINPROGRESS;
}

int ConnectSocket(int fd, const sockaddr_in& remote) {
    return connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
}

long SendSome(int fd, const char* data, std::size_t size) {
    return send(fd, data, size, MSG_NOSIGNAL);
}

long ReceiveSome(int fd, char* data, std::size_t size) {
    return recv(fd, data, size, 0);
}

void BindAnyLocalAddress(int fd) {
    // The local port is still picked by the system, but at connect, knowing the destination:
    // a port bound without it must be unique on its own, which grows slower and runs out
    // sooner as connections linger in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        throw LastSocketError();
}

// A blocking connect bounded by SO_SNDTIMEO: it returns the moment the attempt ends, with no
// poll or switch of the socket's mode on the way. The same bound then only makes a send that
// finds the buffer full retry (Write), which changes nothing for the caller.
void ConnectWithin(FileDescriptor& socket, const sockaddr_in& remote, int timeoutMs) {
    if (timeoutMs > 0) {
        const timeval limit = Timeval(timeoutMs);
        if (setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) < 0)
            throw LastSocketError();
    }
    const auto started = Clock::now();
    if (ConnectSocket(socket.get(), remote) == 0)
        return;
    if (errno == EINPROGRESS) // the time-out ran out
        throw ETcpConnectTimeout(TcpErrorText::ConnectTimeout);
    if (errno != EINTR && errno != EALREADY)
        throw LastSocketError();
    // A signal broke the wait; the attempt goes on in the background until the time-out.
    const int elapsedMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    WaitForConnection(socket.get(), timeoutMs > 0 ? std::max(timeoutMs - elapsedMs, 1) : 0);
}

void BoundReceives(int fd, int timeoutMs) {
    const timeval limit = Timeval(timeoutMs);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0)
        throw LastSocketError();
}

void CloseGracefully(FileDescriptor& socket) {
    if (!socket)
        return;
    shutdown(socket.get(), SHUT_WR);
    socket.reset();
}

int PendingSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return errno;
    return error;
}
