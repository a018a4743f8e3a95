#include "ModuleSession.h"

#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpErrors.h"
#include "TcpSocket.h"
#include "Wire.h"

#include <array>

ModuleSession::ModuleSession(std::size_t maxLineLength)
    : maxLineLength_(maxLineLength), lines_(maxLineLength) {
    StartSocketLibrary();
}

void ModuleSession::StartConnect(const sockaddr_in& address) {
    Close();
    fd_ = OpenStreamSocket(SocketMode::NonBlocking);
    if (!fd_)
        throw ETcpCannotAllocateSocket(TcpErrorText::CannotAllocateSocket);
    if (ConnectSocket(fd_.get(), address) == 0) {
        phase_ = Phase::AwaitingGreeting;
        return;
    }
    if (const int failure = LastSocketFailure(); !IsConnectInProgress(failure))
        FailWithSocketError(failure);
    phase_ = Phase::Connecting;
}

void ModuleSession::FinishConnect() {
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
        const long sent = SendSome(fd_.get(), pending_.data(), pending_.size());
        if (sent < 0) {
            const int failure = LastSocketFailure();
            if (IsInterruption(failure))
                continue;
            if (IsWouldBlock(failure))
                return;
            FailWithSocketError(failure);
        }
        pending_.erase(0, static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> ModuleSession::Receive() {
    std::array<char, Wire::ReceiveChunkSize> chunk;
    const long received = ReceiveSome(fd_.get(), chunk.data(), chunk.size());
    if (received == 0) {
        Close();
        throw ETcpConnClosedGracefully(TcpErrorText::ClosedGracefully);
    }
    if (received < 0) {
        const int failure = LastSocketFailure();
        if (IsInterruption(failure) || IsWouldBlock(failure))
            return std::nullopt;
        FailWithSocketError(failure);
    }
    lines_.Append(chunk.data(), static_cast<std::size_t>(received));
    if (phase_ != Phase::AwaitingGreeting && phase_ != Phase::AwaitingReply)
        FailUnasked();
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

void ModuleSession::FailUnasked() {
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

void ModuleSession::FailWithSocketError(int failure) {
    Close();
    throw SocketError(SocketErrorNumberOf(failure));
}
