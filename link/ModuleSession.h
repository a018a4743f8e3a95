#pragma once

#include "FileDescriptor.h"
#include "LineAssembler.h"
#include "LinkFailure.h"
#include "SocketAddress.h"

#include <cstddef>
#include <optional>
#include <string>

// One connection to a module, for an event loop: a non-blocking socket and no wait of its own.
// The loop watches Fd() for reading, and for writing while WantsWrite(), calls the step that
// matches what the socket is ready for, and keeps every time-out itself. The wire is the one
// TIdTCPClient speaks: the module greets first, then each request (name=value and a NUL) gets one
// reply line. A step that fails returns its failure, with the client's number and text, and has
// closed the session (phase Closed), so that a stray late reply can never be paired with a later
// request. Nothing here throws. For the same reason a byte that no request asked for (one that
// arrives while nothing is awaited, or that follows the awaited line) is a failure too, never the
// start of the next reply.
class ModuleSession {
public:
    enum class Phase { Closed, Connecting, AwaitingGreeting, Ready, AwaitingReply };

    // What one receive brought: the awaited line once complete, and the failure that closed the
    // session, if one did. Both when bytes that no request asked for followed the line in the
    // same receive: the line is still the awaited one, and the connection ends after it.
    struct Received {
        std::optional<std::string> line;
        std::optional<LinkFailure> failure;
    };

    explicit ModuleSession(std::size_t maxLineLength);

    // Opens a socket and starts connecting: phase Connecting, or AwaitingGreeting when the
    // connection is made at once. Fails when the system refuses at once.
    [[nodiscard]] std::optional<LinkFailure> StartConnect(const sockaddr_in& address);
    // The socket became writable while connecting: the connection is up (AwaitingGreeting), or
    // the connect's own failure.
    [[nodiscard]] std::optional<LinkFailure> FinishConnect();
    // Phase Ready: queues the request and its NUL, sends what the socket takes (AwaitingReply).
    [[nodiscard]] std::optional<LinkFailure> SendRequest(const std::string& request);
    // The socket became writable with part of a request still queued.
    [[nodiscard]] std::optional<LinkFailure> SendPending();
    // The socket became readable: receives once. While a greeting or a reply is awaited, gives it
    // once its line is complete, and the phase moves on to Ready. A module that closes, even while
    // nothing is awaited, fails with "La connexion s'est terminée proprement."; unasked bytes with
    // "Octets reçus sans requête.", or past a line's limit "Longueur de ligne maximum dépassée.".
    [[nodiscard]] Received Receive();
    // Normal TCP close; the next StartConnect starts afresh. The buffers' memory goes back.
    void Close();

    Phase CurrentPhase() const { return phase_; }
    int Fd() const { return fd_.get(); }
    bool WantsWrite() const { return phase_ == Phase::Connecting || !pending_.empty(); }

private:
    LinkFailure Fail(LinkFailure failure);
    LinkFailure FailWithSocketError(int failure);
    LinkFailure FailUnasked();

    Phase phase_ = Phase::Closed;
    std::size_t maxLineLength_;
    FileDescriptor fd_;
    LineAssembler lines_;
    std::string pending_; // request bytes the socket has not taken yet
};
