#include "TcpSocket.h"

#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpErrors.h"

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int ConnectWaitSliceMs = 125;

SOCKET Native(int fd) {
    return static_cast<SOCKET>(fd);
}

ETcpSocketError LastSocketError() {
    return SocketError(WSAGetLastError());
}

// The blocking connect of a second thread, and what the waiting thread learns of it.
class ConnectAttempt {
public:
    // Waits in slices while the attempt goes on: true once it has ended, false when the time-out
    // ran out first. A slice ends early when the attempt does, so a quick connect is not delayed.
    bool EndsWithin(int timeoutMs) {
        std::unique_lock lock(mutex_);
        int remaining = timeoutMs;
        while (!ended_ && remaining > 0) {
            const int slice = std::min(remaining, ConnectWaitSliceMs);
            const auto sliceEnd =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(slice);
            if (!ended_changed_.wait_until(lock, sliceEnd, [this] { return ended_; }))
                remaining -= slice;
        }
        return ended_;
    }
    void WaitForEnd() {
        std::unique_lock lock(mutex_);
        ended_changed_.wait(lock, [this] { return ended_; });
    }
    void End(int failure) {
        {
            std::lock_guard lock(mutex_);
            failure_ = failure;
            ended_ = true;
        }
        ended_changed_.notify_all();
    }
    int Failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    int failure_ = 0;
};

} // namespace

void CloseDescriptor(int fd) noexcept {
    closesocket(Native(fd));
}

void StartSocketLibrary() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        throw EIdWinsockStubError(TcpErrorText::SocketLibraryNotLoaded);
}

FileDescriptor OpenStreamSocket(SocketMode mode) {
    const SOCKET socket = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return FileDescriptor();
    FileDescriptor owned(static_cast<int>(socket));
    u_long nonBlocking = mode == SocketMode::NonBlocking ? 1 : 0;
    if (nonBlocking != 0 && ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
        return FileDescriptor();
    return owned;
}

int LastSocketFailure() {
    return WSAGetLastError();
}

int SocketErrorNumberOf(int failure) {
    return failure;
}

bool IsInterruption(int failure) {
    return failure == WSAEINTR;
}

// A blocking receive whose SO_RCVTIMEO runs out reports WSAETIMEDOUT.
bool IsWouldBlock(int failure) {
    return failure == WSAEWOULDBLOCK || failure == WSAETIMEDOUT;
}

bool IsConnectInProgress(int failure) {
    return failure == WSAEWOULDBLOCK || failure == WSAEINPROGRESS;
}

int ConnectSocket(int fd, const sockaddr_in& remote) {
    return connect(Native(fd), reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
}

long SendSome(int fd, const char* data, std::size_t size) {
    return send(Native(fd), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

long ReceiveSome(int fd, char* data, std::size_t size) {
    return recv(Native(fd), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

void BindAnyLocalAddress(int fd) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(Native(fd), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw LastSocketError();
}

// The connect runs on a second thread while this one waits. On time-out, closing the socket
// ends the attempt there, and the thread is waited for before the failure is raised.
void ConnectWithin(FileDescriptor& socket, const sockaddr_in& remote, int timeoutMs) {
    ConnectAttempt attempt;
    const int fd = socket.get();
    std::thread connecting([&attempt, fd, remote] {
        attempt.End(ConnectSocket(fd, remote) == 0 ? 0 : WSAGetLastError());
    });
    const bool ended = timeoutMs <= 0 || attempt.EndsWithin(timeoutMs);
    if (!ended)
        socket.reset();
    attempt.WaitForEnd();
    connecting.join();
    if (!ended)
        throw ETcpConnectTimeout(TcpErrorText::ConnectTimeout);
    if (const int failure = attempt.Failure(); failure != 0)
        throw SocketError(failure);
}

void BoundReceives(int fd, int timeoutMs) {
    const DWORD limit = static_cast<DWORD>(timeoutMs);
    if (setsockopt(Native(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                   sizeof limit) != 0)
        throw LastSocketError();
}

void CloseGracefully(FileDescriptor& socket) {
    if (!socket)
        return;
    shutdown(Native(socket.get()), SD_SEND);
    socket.reset();
}

int PendingSocketError(int fd) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(Native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}
