#include "ModuleSession.h"

#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpErrors.h"

#include <array>
#include <cerrno>
#include <sys/socket.h>

namespace {
constexpr std::size_t ReceiveChunkSize = 32768;
}

ModuleSession::ModuleSession(std::size_t maxLineLength)
    : maxLineLength_(maxLineLength), lines_(maxLineLength) {}

void ModuleSession::StartConnect(const sockaddr_in& address) {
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
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        FailWithSocketError(errno);
    if (error != 0)
        FailWithSocketError(error);
    phase_ = Phase::AwaitingGreeting;
}

void ModuleSession::SendRequest(const std::string& request) {
    pending_ = request;
    pending_.push_back('\0');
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
        pending_.erase(0, static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> ModuleSession::Receive() {
    std::array<char, ReceiveChunkSize> chunk;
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
    if (phase_ != Phase::AwaitingGreeting && phase_ != Phase::AwaitingReply) {
        // Kept, since TIdTCPClient too would return it as the next reply; but no more than one
        // line's worth, or a module that streams unasked would take all the memory.
        if (lines_.Buffered() > maxLineLength_) {
            Close();
            throw ETcpMaxLineLengthExceeded(TcpErrorText::MaxLineLength);
        }
        return std::nullopt;
    }
    try {
        std::optional<std::string> line = lines_.TakeLine();
        if (line)
            phase_ = Phase::Ready;
        return line;
    } catch (...) {
        Close();
        throw;
    }
}

void ModuleSession::Close() {
    if (fd_) {
        shutdown(fd_.get(), SHUT_WR);
        fd_.reset();
    }
    // Given back rather than cleared: a burst must not stay with an idle module for good.
    std::string().swap(pending_);
    lines_.Clear();
    phase_ = Phase::Closed;
}

void ModuleSession::FailWithSocketError(int errnoValue) {
    Close();
    throw SocketError(SocketErrorNumberFromErrno(errnoValue));
}
