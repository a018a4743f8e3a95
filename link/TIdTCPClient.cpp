#include "TIdTCPClient.h"

#include "HostAddress.h"
#include "SocketErrors.h"
#include "TcpErrors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const NotConnectedText = "Non connect\xE9";
const char* const ClosedGracefullyText = "La connexion s'est termin\xE9"
                                         "e proprement.";
const char* const AlreadyConnectedText = "D\xE9j\xE0 connect\xE9.";
const char* const ConnectTimeoutText = "D\xE9lai de connexion.";
const char* const ReadTimeoutText = "D\xE9lai de lecture";
const char* const MaxLineLengthText = "Longueur de ligne maximum d\xE9pass\xE9"
                                      "e.";
const char* const CannotAllocateSocketText = "Impossible d'allouer le socket.";

constexpr int ConnectWaitSliceMs = 125;
constexpr std::size_t ReceiveChunkSize = 32768;

using Clock = std::chrono::steady_clock;

enum class Connection {
    None,   // no socket
    Open,   // connected
    Closed, // the socket has been closed (or never got connected)
};

enum class ReceiveOutcome { Bytes, ModuleClosed, ClosedByError };

int LastErrorNumber() {
    return SocketErrorNumberFromErrno(errno);
}

// After these the connection can no longer carry the exchange, so the socket is closed.
bool SendErrorClosesSocket(int number) {
    return number == WSAECONNABORTED || number == WSAECONNRESET || number == WSAESHUTDOWN;
}
bool ReceiveErrorClosesSocket(int number) {
    return number == WSAECONNABORTED || number == WSAESHUTDOWN;
}

void SetNonBlocking(int fd, bool nonBlocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) < 0)
        throw SocketError(LastErrorNumber());
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits for a non-blocking connect to end. The slices never delay the result: poll returns as
// soon as the attempt ends. Without a positive time-out the system's own connect limit ends it.
void WaitForConnection(int fd, int timeoutMs) {
    const bool bounded = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int remaining = bounded ? RemainingMs(deadline) : ConnectWaitSliceMs;
        if (remaining == 0)
            throw ETcpConnectTimeout(ConnectTimeoutText);
        pollfd waited{fd, POLLOUT, 0};
        const int ready = poll(&waited, 1, std::min(remaining, ConnectWaitSliceMs));
        if (ready < 0 && errno != EINTR)
            throw SocketError(LastErrorNumber());
        if (ready > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
                throw SocketError(LastErrorNumber());
            if (error != 0)
                throw SocketError(SocketErrorNumberFromErrno(error));
            return;
        }
    }
}

// Waits until bytes (or the module's close) can be received. A time-out of 0 or less waits
// without limit: the module answers every request, and the operator, not the client, decides
// how long a silent module may be waited for (ReadTimeout is the way to bound it).
void WaitForBytes(int fd, int timeoutMs) {
    const bool bounded = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd waited{fd, POLLIN, 0};
        const int ready = poll(&waited, 1, bounded ? RemainingMs(deadline) : -1);
        if (ready > 0)
            return;
        if (ready < 0 && errno == EINTR && (!bounded || RemainingMs(deadline) > 0))
            continue;
        throw ETcpReadTimeout(ReadTimeoutText);
    }
}

} // namespace

struct TIdTCPClient::State {
    Connection connection = Connection::None;
    int fd = -1;
    std::string inputBuffer;
    std::array<char, ReceiveChunkSize> chunk;

    // Normal TCP close: the peer sees the end of our data, nothing else is sent.
    void CloseSocket() {
        if (fd >= 0) {
            shutdown(fd, SHUT_WR);
            close(fd);
            fd = -1;
        }
        connection = Connection::Closed;
    }

    void RequireOpen() const {
        if (connection == Connection::None)
            throw ETcpNotConnected(NotConnectedText);
        if (connection == Connection::Closed)
            throw ETcpConnClosedGracefully(ClosedGracefullyText);
    }

    void OpenSocket() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw ETcpCannotAllocateSocket(CannotAllocateSocketText);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
            throw SocketError(LastErrorNumber());
    }

    void ConnectTo(const sockaddr_in& remote, int timeoutMs) {
        SetNonBlocking(fd, true);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) < 0) {
            if (errno != EINPROGRESS && errno != EINTR)
                throw SocketError(LastErrorNumber());
            WaitForConnection(fd, timeoutMs);
        }
        SetNonBlocking(fd, false);
    }

    ReceiveOutcome Receive(int timeoutMs) {
        WaitForBytes(fd, timeoutMs);
        const ssize_t received = recv(fd, chunk.data(), chunk.size(), 0);
        if (received > 0) {
            inputBuffer.append(chunk.data(), static_cast<std::size_t>(received));
            return ReceiveOutcome::Bytes;
        }
        if (received == 0)
            return ReceiveOutcome::ModuleClosed;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return ReceiveOutcome::Bytes; // nothing this time; the caller waits again
        const int number = LastErrorNumber();
        if (!ReceiveErrorClosesSocket(number))
            throw SocketError(number);
        CloseSocket();
        if (inputBuffer.empty())
            throw SocketError(number);
        return ReceiveOutcome::ClosedByError;
    }

    // Removes the line ending at the terminator's index, dropping one CR before it.
    std::string TakeLine(std::size_t terminatorIndex) {
        std::string line = inputBuffer.substr(0, terminatorIndex);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        inputBuffer.erase(0, terminatorIndex + 1);
        return line;
    }

    std::string TakeOverlongLine(TIdMaxLineAction action, std::size_t limit) {
        if (action != TIdMaxLineAction::maSplit)
            throw ETcpMaxLineLengthExceeded(MaxLineLengthText);
        std::string piece = inputBuffer.substr(0, limit);
        inputBuffer.erase(0, limit);
        return piece;
    }
};

TIdTCPClient::TIdTCPClient() : state_(std::make_unique<State>()) {}

TIdTCPClient::~TIdTCPClient() {
    state_->CloseSocket();
}

void TIdTCPClient::Connect(int timeoutMs) {
    State& state = *state_;
    if (state.connection == Connection::Open)
        throw ETcpAlreadyConnected(AlreadyConnectedText);
    state.inputBuffer.clear();
    state.connection = Connection::Closed;
    try {
        state.OpenSocket();
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr = ResolveHostAddress(Host);
        remote.sin_port = htons(static_cast<std::uint16_t>(Port));
        state.ConnectTo(remote, timeoutMs);
        state.connection = Connection::Open;
        if (OnConnected)
            OnConnected();
    } catch (...) {
        // Not a disconnection the operator asked for: no OnDisconnected, the error as raised.
        state.CloseSocket();
        throw;
    }
}

bool TIdTCPClient::Connected() const {
    return state_->connection == Connection::Open;
}

void TIdTCPClient::Disconnect() {
    state_->CloseSocket();
    state_->connection = Connection::None;
    if (OnDisconnected)
        OnDisconnected();
}

void TIdTCPClient::Write(const std::string& bytes) {
    if (bytes.empty())
        return;
    State& state = *state_;
    state.RequireOpen();
    // A blocking send: requests are a few bytes that the system takes at once. MSG_NOSIGNAL turns
    // a send to a vanished module into an error instead of a process-killing SIGPIPE.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t accepted =
            send(state.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (accepted < 0) {
            if (errno == EINTR)
                continue;
            const int number = LastErrorNumber();
            if (SendErrorClosesSocket(number))
                state.CloseSocket();
            throw SocketError(number);
        }
        sent += static_cast<std::size_t>(accepted);
    }
}

std::string TIdTCPClient::ReadLn(char terminator, int timeoutMs, int maxLength) {
    State& state = *state_;
    if (timeoutMs == -1)
        timeoutMs = ReadTimeout;
    // At least one byte, so that maSplit always makes progress.
    const std::size_t limit =
        static_cast<std::size_t>(std::max(maxLength == -1 ? MaxLineLength : maxLength, 1));
    // Bytes before `scanned` hold no terminator, so each pass only looks at what just arrived.
    std::size_t scanned = 0;
    for (;;) {
        const std::size_t found = state.inputBuffer.find(terminator, scanned);
        if (found != std::string::npos) {
            if (found > limit)
                return state.TakeOverlongLine(MaxLineAction, limit);
            return state.TakeLine(found);
        }
        scanned = state.inputBuffer.size();
        if (scanned > limit)
            return state.TakeOverlongLine(MaxLineAction, limit);
        state.RequireOpen();
        switch (state.Receive(timeoutMs)) {
        case ReceiveOutcome::Bytes:
            break;
        case ReceiveOutcome::ModuleClosed:
            state.CloseSocket();
            if (OnDisconnected)
                OnDisconnected();
            if (state.inputBuffer.empty())
                throw ETcpConnClosedGracefully(ClosedGracefullyText);
            return {};
        case ReceiveOutcome::ClosedByError:
            return {};
        }
    }
}

std::size_t TIdTCPClient::InputBufferSize() const {
    return state_->inputBuffer.size();
}
