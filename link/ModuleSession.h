#pragma once

#include "FileDescriptor.h"
#include "LineAssembler.h"
#include "SocketAddress.h"

#include <cstddef>
#include <optional>
#include <string>

// One connection to a module, for an event loop: a non-blocking socket and no wait of its own.
// The loop watches Fd() for reading, and for writing while WantsWrite(), calls the step that
// matches what the socket is ready for, and keeps every time-out itself. The wire is the one
// TIdTCPClient speaks: the module greets first, then each request (name=value and a NUL) gets one
// reply line. Failures are raised as the client's exceptions with its texts, and close the
// session (phase Closed), so that a stray late reply can never be paired with a later request.
// For the same reason a byte that no request asked for (one that arrives while nothing is awaited,
// or that follows the awaited line) is a failure too, never the start of the next reply.
class ModuleSession {
public:
    enum class Phase { Closed, Connecting, AwaitingGreeting, Ready, AwaitingReply };

    explicit ModuleSession(std::size_t maxLineLength);

    // Opens a socket and starts connecting: phase Connecting, or AwaitingGreeting when the
    // connection is made at once. Throws when the system refuses at once.
    void StartConnect(const sockaddr_in& address);
    // The socket became writable while connecting: the connection is up (AwaitingGreeting), or
    // the connect's own failure is raised.
    void FinishConnect();
    // Phase Ready: queues the request and its NUL, sends what the socket takes (AwaitingReply).
    void SendRequest(const std::string& request);
    // The socket became writable with part of a request still queued.
    void SendPending();
    // The socket became readable: receives once. While a greeting or a reply is awaited, returns
    // it once its line is complete, and the phase moves on to Ready; HoldsUnaskedBytes() then
    // tells whether more followed it. A module that closes, even while nothing is awaited, raises
    // "La connexion s'est terminée proprement."; bytes while nothing is awaited raise
    // FailUnasked()'s failure.
    std::optional<std::string> Receive();
    // Bytes followed the line that Receive() returned, in the same receive.
    bool HoldsUnaskedBytes() const { return phase_ == Phase::Ready && lines_.Buffered() > 0; }
    // Closes the session and raises the failure of the unasked bytes it holds: past a line's limit
    // "Longueur de ligne maximum dépassée.", otherwise "Octets reçus sans requête.".
    [[noreturn]] void FailUnasked();
    // Normal TCP close; the next StartConnect starts afresh. The buffers' memory goes back.
    void Close();

    Phase CurrentPhase() const { return phase_; }
    int Fd() const { return fd_.get(); }
    bool WantsWrite() const { return phase_ == Phase::Connecting || !pending_.empty(); }

private:
    [[noreturn]] void FailWithSocketError(int failure);

    Phase phase_ = Phase::Closed;
    std::size_t maxLineLength_;
    FileDescriptor fd_;
    LineAssembler lines_;
    std::string pending_; // request bytes the socket has not taken yet
};
