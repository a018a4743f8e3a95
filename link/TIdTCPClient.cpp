#include "TIdTCPClient.h"

#include "FileDescriptor.h"
#include "HostAddress.h"
#include "LineAssembler.h"
#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpErrors.h"
#include "TcpSocket.h"
#include "Wire.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int ConnectWaitSliceMs = 125;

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

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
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
            throw SocketError(LastErrorNumber());
        if (ready > 0) {
            if ((waited.revents & (POLLERR | POLLHUP)) == 0)
                return; // connected; a failed attempt always reports an error or a hang-up
            if (const int error = PendingSocketError(fd); error != 0)
                throw SocketError(SocketErrorNumberFromErrno(error));
            return;
        }
    }
}

// When a read must give up: a time-out of 0 or less never does (the module answers every
// request, and ReadTimeout is how the owner bounds a silent one). Otherwise the time-out runs
// from the start of the read, so a module that drips its line slowly cannot stretch it.
class ReadDeadline {
public:
    explicit ReadDeadline(int timeoutMs)
        : bounded_(timeoutMs > 0), at_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

    bool Bounded() const { return bounded_; }
    // Whole milliseconds left, rounded up; 0 once the deadline has passed.
    int LeftMs() const { return RemainingMs(at_); }

private:
    bool bounded_;
    Clock::time_point at_;
};

} // namespace

struct TIdTCPClient::State {
    Connection connection = Connection::None;
    FileDescriptor socket;
    LineAssembler lines{Wire::MaxLineLength};
    std::array<char, Wire::ReceiveChunkSize> chunk;

    void CloseSocket() {
        CloseGracefully(socket);
        connection = Connection::Closed;
    }

    void RequireOpen() const {
        if (connection == Connection::None)
            throw ETcpNotConnected(TcpErrorText::NotConnected);
        if (connection == Connection::Closed)
            throw ETcpConnClosedGracefully(TcpErrorText::ClosedGracefully);
    }

    // Milliseconds SO_RCVTIMEO holds on the socket; 0 is no limit, as on a new socket.
    int receiveTimeoutMs = 0;

    void OpenSocket() {
        socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket)
            throw ETcpCannotAllocateSocket(TcpErrorText::CannotAllocateSocket);
        receiveTimeoutMs = 0;
        // The local port is still picked by the system, but at connect, knowing the destination:
        // a port bound without it must be unique on its own, which grows slower and runs out
        // sooner as connections linger in TIME_WAIT.
        const int on = 1;
        setsockopt(socket.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
            throw SocketError(LastErrorNumber());
    }

    // A blocking connect bounded by SO_SNDTIMEO: it returns the moment the attempt ends, with no
    // poll or switch of the socket's mode on the way. The same bound then only makes a send that
    // finds the buffer full retry (Write), which changes nothing for the caller.
    void ConnectTo(const sockaddr_in& remote, int timeoutMs) {
        if (timeoutMs > 0) {
            const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
            if (setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) < 0)
                throw SocketError(LastErrorNumber());
        }
        const auto started = Clock::now();
        if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0)
            return;
        if (errno == EINPROGRESS) // the time-out ran out
            throw ETcpConnectTimeout(TcpErrorText::ConnectTimeout);
        if (errno != EINTR && errno != EALREADY)
            throw SocketError(LastErrorNumber());
        // A signal broke the wait; the attempt goes on in the background until the time-out.
        const int elapsedMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        WaitForConnection(socket.get(), timeoutMs > 0 ? std::max(timeoutMs - elapsedMs, 1) : 0);
    }

    // The blocking receive is bounded by SO_RCVTIMEO, set only when its value changes: a read
    // that gets its line in one receive costs that receive alone.
    void BoundNextReceive(const ReadDeadline& deadline) {
        int timeoutMs = 0;
        if (deadline.Bounded()) {
            timeoutMs = deadline.LeftMs();
            if (timeoutMs == 0)
                throw ETcpReadTimeout(TcpErrorText::ReadTimeout);
        }
        if (timeoutMs == receiveTimeoutMs)
            return;
        const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0)
            throw SocketError(LastErrorNumber());
        receiveTimeoutMs = timeoutMs;
    }

    ReceiveOutcome Receive(const ReadDeadline& deadline) {
        for (;;) {
            BoundNextReceive(deadline);
            const ssize_t received = recv(socket.get(), chunk.data(), chunk.size(), 0);
            if (received > 0) {
                lines.Append(chunk.data(), static_cast<std::size_t>(received));
                return ReceiveOutcome::Bytes;
            }
            if (received == 0)
                return ReceiveOutcome::ModuleClosed;
            // The receive time-out ran out, or a signal came: the deadline decides.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            const int number = LastErrorNumber();
            if (!ReceiveErrorClosesSocket(number))
                throw SocketError(number);
            CloseSocket();
            if (lines.Buffered() == 0)
                throw SocketError(number);
            return ReceiveOutcome::ClosedByError;
        }
    }
};

TIdTCPClient::TIdTCPClient() : state_(std::make_unique<State>()) {}

TIdTCPClient::~TIdTCPClient() {
    state_->CloseSocket();
}

void TIdTCPClient::Connect(int timeoutMs) {
    State& state = *state_;
    if (state.connection == Connection::Open)
        throw ETcpAlreadyConnected(TcpErrorText::AlreadyConnected);
    state.lines.Clear();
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
            send(state.socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (accepted < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue; // interrupted, or the connect's SO_SNDTIMEO ran out: send the rest
            const int number = LastErrorNumber();
            if (SendErrorClosesSocket(number))
                state.CloseSocket();
            throw SocketError(number);
        }
        sent += static_cast<std::size_t>(accepted);
    }
}

std::string TIdTCPClient::ReadLn() {
    State& state = *state_;
    const ReadDeadline deadline(ReadTimeout);
    for (;;) {
        if (std::optional<std::string> line = state.lines.TakeLine())
            return std::move(*line);
        if (state.lines.PastLimit())
            throw ETcpMaxLineLengthExceeded(TcpErrorText::MaxLineLength);
        state.RequireOpen();
        switch (state.Receive(deadline)) {
        case ReceiveOutcome::Bytes:
            break;
        case ReceiveOutcome::ModuleClosed:
            state.CloseSocket();
            if (OnDisconnected)
                OnDisconnected();
            if (state.lines.Buffered() == 0)
                throw ETcpConnClosedGracefully(TcpErrorText::ClosedGracefully);
            return {};
        case ReceiveOutcome::ClosedByError:
            return {};
        }
    }
}

std::size_t TIdTCPClient::InputBufferSize() const {
    return state_->lines.Buffered();
}
