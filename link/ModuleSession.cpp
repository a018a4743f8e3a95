/*
 * Drives one non-blocking module connection as a state machine whose steps an event loop calls. A
 * connection passes from connecting to awaiting the greeting, then alternates between ready and
 * awaiting a reply. Sent bytes drain from pending_, while received bytes gather in lines_ until a
 * line is complete. Failures go through Fail, which closes the session before the caller sees
 * them.
 */
#include "ModuleSession.h"

#include "SocketErrors.h"
#include "TcpErrorTexts.h"
#include "TcpSocket.h"
#include "Wire.h"

#include <array>
#include <utility>

ModuleSession::ModuleSession(std::size_t maxLineLength)
    : maxLineLength_(maxLineLength), lines_(maxLineLength) {
    StartSocketLibrary();
}

std::optional<LinkFailure> ModuleSession::StartConnect(const sockaddr_in& address) {
    // Drops any earlier connection with its queued and buffered bytes, so none of them reach the
    // new one.
    Close();
    fd_ = OpenStreamSocket(SocketMode::NonBlocking);
    if (!fd_)
        return Fail({0, TcpErrorText::CannotAllocateSocket});
    if (ConnectSocket(fd_.get(), address) == 0) {
        phase_ = Phase::AwaitingGreeting;
        return std::nullopt;
    }
    if (const int failure = LastSocketFailure(); !IsConnectInProgress(failure))
        return FailWithSocketError(failure);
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
    // Set before sending, because a failed send closes the session and its Closed phase must
    // stand.
    phase_ = Phase::AwaitingReply;
    return SendPending();
}

std::optional<LinkFailure> ModuleSession::SendPending() {
    while (!pending_.empty()) {
        const long sent = SendSome(fd_.get(), pending_.data(), pending_.size());
        if (sent < 0) {
            const int failure = LastSocketFailure();
            if (IsInterruption(failure))
                continue;
            // The unsent rest stays in pending_, which keeps WantsWrite() true until a later
            // SendPending empties it.
            if (IsWouldBlock(failure))
                return std::nullopt;
            return FailWithSocketError(failure);
        }
        // A send may take only part: if 3 bytes of "OUT4=1" and its NUL go out, "4=1" and the NUL
        // remain.
        pending_.erase(0, static_cast<std::size_t>(sent));
    }
    return std::nullopt;
}

ModuleSession::Received ModuleSession::Receive() {
    std::array<char, Wire::ReceiveChunkSize> chunk;
    const long received = ReceiveSome(fd_.get(), chunk.data(), chunk.size());
    if (received == 0)
        return {std::nullopt, Fail({0, TcpErrorText::ClosedGracefully})};
    if (received < 0) {
        const int failure = LastSocketFailure();
        // Nothing was received, so the phase stays as it is and the loop can simply call again.
        if (IsInterruption(failure) || IsWouldBlock(failure))
            return {};
        return {std::nullopt, FailWithSocketError(failure)};
    }
    lines_.Append(chunk.data(), static_cast<std::size_t>(received));
    // Checked before TakeLine, so unasked bytes end the session even when they hold no complete
    // line.
    if (phase_ != Phase::AwaitingGreeting && phase_ != Phase::AwaitingReply)
        return {std::nullopt, FailUnasked()};
    std::optional<std::string> line = lines_.TakeLine();
    // TakeLine returns nullopt both for an incomplete line and for one past the limit; only
    // PastLimit tells them apart.
    if (lines_.PastLimit())
        return {std::nullopt, Fail({0, TcpErrorText::MaxLineLength})};
    if (!line)
        return {};
    phase_ = Phase::Ready;
    // The line is already out of lines_, so it survives the close made by FailUnasked.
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

LinkFailure ModuleSession::FailWithSocketError(int failure) {
    return Fail(SocketFailure(SocketErrorNumberOf(failure)));
}

LinkFailure ModuleSession::FailUnasked() {
    // Measured before Fail, since closing empties lines_ and the count would then be 0.
    const bool pastLineLimit = lines_.Buffered() > maxLineLength_;
    return Fail({0, pastLineLimit ? TcpErrorText::MaxLineLength : TcpErrorText::UnaskedBytes});
}
