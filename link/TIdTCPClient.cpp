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
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

enum class Connection {
    None,   // no socket
    Open,   // connected
    Closed, // the socket has been closed (or never got connected)
};

enum class ReceiveOutcome { Bytes, ModuleClosed, ClosedByError };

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
        socket = OpenStreamSocket(SocketMode::Blocking);
        if (!socket)
            throw ETcpCannotAllocateSocket(TcpErrorText::CannotAllocateSocket);
        receiveTimeoutMs = 0;
        BindAnyLocalAddress(socket.get());
    }

    // The blocking receive is bounded by the socket's receive time-out, set only when its value
    // changes: a read that gets its line in one receive costs that receive alone.
    void BoundNextReceive(const ReadDeadline& deadline) {
        int timeoutMs = 0;
        if (deadline.Bounded()) {
            timeoutMs = deadline.LeftMs();
            if (timeoutMs == 0)
                throw ETcpReadTimeout(TcpErrorText::ReadTimeout);
        }
        if (timeoutMs == receiveTimeoutMs)
            return;
        BoundReceives(socket.get(), timeoutMs);
        receiveTimeoutMs = timeoutMs;
    }

    ReceiveOutcome Receive(const ReadDeadline& deadline) {
        for (;;) {
            BoundNextReceive(deadline);
            const long received = ReceiveSome(socket.get(), chunk.data(), chunk.size());
            if (received > 0) {
                lines.Append(chunk.data(), static_cast<std::size_t>(received));
                return ReceiveOutcome::Bytes;
            }
            if (received == 0)
                return ReceiveOutcome::ModuleClosed;
            // The receive time-out ran out, or a signal came: the deadline decides.
            const int failure = LastSocketFailure();
            if (IsWouldBlock(failure) || IsInterruption(failure))
                continue;
            const int number = SocketErrorNumberOf(failure);
            if (!ReceiveErrorClosesSocket(number))
                throw SocketError(number);
            CloseSocket();
            if (lines.Buffered() == 0)
                throw SocketError(number);
            return ReceiveOutcome::ClosedByError;
        }
    }
};

TIdTCPClient::TIdTCPClient() : state_(std::make_unique<State>()) {
    StartSocketLibrary();
}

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
        ConnectWithin(state.socket, remote, timeoutMs);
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
    // A blocking send: requests are a few bytes that the system takes at once.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long accepted =
            SendSome(state.socket.get(), bytes.data() + sent, bytes.size() - sent);
        if (accepted < 0) {
            const int failure = LastSocketFailure();
            if (IsInterruption(failure) || IsWouldBlock(failure))
                continue; // interrupted, or the connect's send time-out ran out: send the rest
            const int number = SocketErrorNumberOf(failure);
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
