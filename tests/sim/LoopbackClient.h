#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A plain TCP client on 127.0.0.1 for talking to the simulator byte by byte. Every read waits at
// most its time-out; failures throw std::runtime_error.
class LoopbackClient {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration DefaultTimeout{3000};

    explicit LoopbackClient(std::uint16_t port);
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void Send(std::string_view bytes);
    // As much of the bytes as the connection takes within the time-out (maybe nothing): the
    // count sent.
    std::size_t SendSome(std::string_view bytes, Duration timeout);
    // The next line, its LF included.
    std::string ReadLine(Duration timeout = DefaultTimeout);
    // Everything still to come until the peer closes or resets; throws when the connection is
    // still open after timeout.
    std::string ReadUntilClosed(Duration timeout = DefaultTimeout);
    // What has arrived by now, without waiting.
    std::string ReadArrived();

    // Ends the sending side; replies can still be read.
    void ShutdownSending();
    // Ends the connection with a TCP reset instead of a close.
    void Reset();

private:
    // Appends what one receive brings; false when the peer has closed or reset.
    bool ReceiveSome(Duration timeout);

    FileDescriptor fd_;
    std::string buffer_;
};
