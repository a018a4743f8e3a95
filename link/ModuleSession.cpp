/*
 * Drives one non-blocking connection through its phases, one socket operation or burst of sends
 * per call. Outgoing bytes wait in pending_ until the socket takes them; incoming ones go through
 * lines_, and a complete line moves the phase to Ready. Failures pass through Close before they
 * are thrown, so the caller finds the phase Closed and both buffers empty.
 */
#include "ModuleSession.h"

#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpErrors.h"
#include "TcpSocket.h"
#include "Wire.h"

#include <array>
#include <cerrno>
#include <sys/socket.h>

ModuleSession::ModuleSession(std::size_t maxLineLength)
    : maxLineLength_(maxLineLength), lines_(maxLineLength) {}

void ModuleSession::StartConnect(const sockaddr_in& address) {
    // Drops any earlier connection first, so that a failure to get a socket also leaves the phase
    // Closed.
    Close();
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_)
        throw ETcpCannotAllocateSocket(TcpErrorText::CannotAllocateSocket);
    if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        phase_ = Phase::AwaitingGreeting;
        return;
    }
    if (errno != EINPROGRESS)
        FailWithSocketError(errno);
    phase_ = Phase::Connecting;
}

void ModuleSession::FinishConnect() {
    // Writable only means that the attempt has ended; the error pending on the socket tells
    // whether it succeeded.
    if (const int error = PendingSocketError(fd_.get()); error != 0)
        FailWithSocketError(error);
    phase_ = Phase::AwaitingGreeting;
}

void ModuleSession::SendRequest(const std::string& request) {
    pending_ = Wire::FrameRequest(request);
    phase_ = Phase::AwaitingReply;
    SendPending();
}

void ModuleSession::SendPending() {
    while (!pending_.empty()) {
        const ssize_t sent = send(fd_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            FailWithSocketError(errno);
        }
        // The socket may take only a part: of 10 bytes with 6 taken, 4 stay for the next turn of
        // the loop.
        pending_.erase(0, static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> ModuleSession::Receive() {
    std::array<char, Wire::ReceiveChunkSize> chunk;
    const ssize_t received = recv(fd_.get(), chunk.data(), chunk.size(), 0);
    if (received == 0) {
        Close();
        throw ETcpConnClosedGracefully(TcpErrorText::ClosedGracefully);
    }
    if (received < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return std::nullopt;
        FailWithSocketError(errno);
    }
    lines_.Append(chunk.data(), static_cast<std::size_t>(received));
    // Checked after Append, because FailUnasked() measures the buffered bytes to choose its
    // exception.
    if (phase_ != Phase::AwaitingGreeting && phase_ != Phase::AwaitingReply)
        FailUnasked();
    try {
        std::optional<std::string> line = lines_.TakeLine();
        if (line)
            phase_ = Phase::Ready;
        return line;
    } catch (...) {
        // TakeLine() leaves an overlong line in the buffer, so without this close each later call
        // would fail on it again.
        Close();
        throw;
    }
}

void ModuleSession::FailUnasked() {
    // Measured before Close(), which empties lines_ and would make the count 0.
    const bool pastLineLimit = lines_.Buffered() > maxLineLength_;
    Close();
    if (pastLineLimit)
        throw ETcpMaxLineLengthExceeded(TcpErrorText::MaxLineLength);
    throw ETcpUnaskedBytes(TcpErrorText::UnaskedBytes);
}

void ModuleSession::Close() {
    CloseGracefully(fd_);
    // Given back rather than cleared: a burst must not stay with an idle module for good.
    std::string().swap(pending_);
    lines_.Clear();
    phase_ = Phase::Closed;
}

void ModuleSession::FailWithSocketError(int errnoValue) {
    // The errno value comes in as a parameter because the system calls made while closing may
    // overwrite errno itself.
    Close();
    throw SocketError(SocketErrorNumberFromErrno(errnoValue));
}
