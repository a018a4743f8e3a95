#include "ModuleSession.h"

#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpSocket.h"
#include "Wire.h"

#include <array>
#include <cerrno>
#include <sys/socket.h>
#include <utility>

ModuleSession::ModuleSession(std::size_t maxLineLength)
    : maxLineLength_(maxLineLength), lines_(maxLineLength) {}

std::optional<LinkFailure> ModuleSession::StartConnect(const sockaddr_in& address) {
    Close();
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_)
        return Fail({0, TcpErrorText::CannotAllocateSocket});
    if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        phase_ = Phase::AwaitingGreeting;
        return std::nullopt;
    }
    if (errno != EINPROGRESS)
        return FailWithSocketError(errno);
    phase_ = Phase::Connecting;
    return std::nullopt;
}

std::optional<LinkFailure> ModuleSession::FinishConnect() {
    if (const int error = PendingSocketError(fd_.get()); error != 0)
        return FailWithSocketError(error);
    phase_ = Phase::AwaitingGreeting;
    return std::nullopt;
}

std::optional<LinkFailure> ModuleSession::SendRequest(const std::string& request) {
    pending_ = Wire::FrameRequest(request);
    phase_ = Phase::AwaitingReply;
    return SendPending();
}

std::optional<LinkFailure> ModuleSession::SendPending() {
    while (!pending_.empty()) {
        const ssize_t sent = send(fd_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return std::nullopt;
            return FailWithSocketError(errno);
        }
        pending_.erase(0, static_cast<std::size_t>(sent));
    }
    return std::nullopt;
}

ModuleSession::Received ModuleSession::Receive() {
    std::array<char, Wire::ReceiveChunkSize> chunk;
    const ssize_t received = recv(fd_.get(), chunk.data(), chunk.size(), 0);
    if (received == 0)
        return {std::nullopt, Fail({0, TcpErrorText::ClosedGracefully})};
    if (received < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        return {std::nullopt, FailWithSocketError(errno)};
    }
    lines_.Append(chunk.data(), static_cast<std::size_t>(received));
    if (phase_ != Phase::AwaitingGreeting && phase_ != Phase::AwaitingReply)
        return {std::nullopt, FailUnasked()};
    std::optional<std::string> line = lines_.TakeLine();
    if (lines_.PastLimit())
        return {std::nullopt, Fail({0, TcpErrorText::MaxLineLength})};
    if (!line)
        return {};
    phase_ = Phase::Ready;
    if (lines_.Buffered() > 0)
        return {std::move(line), FailUnasked()};
    return {std::move(line), std::nullopt};
}

void ModuleSession::Close() {
    CloseGracefully(fd_);
    // Given back rather than cleared: a burst must not stay with an idle module for good.
    std::string().swap(pending_);
    lines_.Clear();
    phase_ = Phase::Closed;
}

LinkFailure ModuleSession::Fail(LinkFailure failure) {
    Close();
    return failure;
}

LinkFailure ModuleSession::FailWithSocketError(int errnoValue) {
    return Fail(SocketFailure(SocketErrorNumberFromErrno(errnoValue)));
}

LinkFailure ModuleSession::FailUnasked() {
    const bool pastLineLimit = lines_.Buffered() > maxLineLength_;
    return Fail({0, pastLineLimit ? TcpErrorText::MaxLineLength : TcpErrorText::UnaskedBytes});
}
