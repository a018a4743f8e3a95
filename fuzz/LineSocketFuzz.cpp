// What only a socket shows of the client's line reading: a peer that sends the input's segments
// and then closes, resets, or stays silent. Every byte is sent before the client reads (on
// loopback the bytes wait in the client's receive queue), so no thread is needed. The lines read
// must be the next pieces of the stream; they, their endings and what stays buffered add up to the
// bytes that reached the client; a close after part of a line returns an empty text with the part
// kept; the cutting itself is the line_reader_fuzz target's.
#include "FileDescriptor.h"
#include "FuzzCheck.h"
#include "Segments.h"
#include "TIdTCPClient.h"
#include "TcpErrors.h"
#include "Wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t MaxLine = Wire::MaxLineLength;
// Past the line limit and past one receive, and still small enough for the loopback queues.
constexpr std::size_t MaxStreamBytes = 48 * 1024;
// Short, so that a silent peer ends the run soon after its last byte.
constexpr int ReadTimeoutMs = 2;
constexpr auto RunLimit = std::chrono::seconds(10);
constexpr auto DeliveryLimit = std::chrono::seconds(1);
constexpr int SocketErrorConnectionReset = 10054;

using Clock = std::chrono::steady_clock;

enum class Ending { Close, Reset, StayOpen };

struct Listener {
    FileDescriptor fd;
    std::uint16_t port = 0;
};

const Listener& LoopbackListener() {
    static const Listener listener = [] {
        Listener opened{FileDescriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        FUZZ_CHECK(bind(opened.fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0);
        FUZZ_CHECK(listen(opened.fd.get(), 16) == 0);
        FUZZ_CHECK(getsockname(opened.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) ==
                   0);
        opened.port = ntohs(address.sin_port);
        return opened;
    }();
    return listener;
}

// The module's side of one connection. Sends never wait: a byte the socket does not take at once
// is not sent, and the stream is what was.
class Peer {
public:
    explicit Peer(FileDescriptor socket) : socket_(std::move(socket)) {
        const int one = 1;
        setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    void Send(const std::vector<std::string>& segments) {
        for (const std::string& segment : segments) {
            const ssize_t accepted =
                send(socket_.get(), segment.data(), segment.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (accepted > 0)
                sent_.append(segment, 0, static_cast<std::size_t>(accepted));
            if (accepted != static_cast<ssize_t>(segment.size()))
                return;
        }
        complete_ = true;
    }

    void End(Ending ending) {
        delivered_ = complete_;
        if (ending == Ending::Reset) {
            // A reset discards whatever still waits in the send queue: wait (bounded) until the
            // client's side holds every byte, so the expected stream is all that was sent.
            delivered_ = delivered_ && WaitForAcknowledgement();
            const linger abortive{1, 0};
            setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        if (ending != Ending::StayOpen)
            socket_.reset();
    }

    void Close() { socket_.reset(); }

    const std::string& Sent() const { return sent_; }
    // Every sent byte reached the client before the connection ended.
    bool AllDelivered() const { return delivered_; }

private:
    bool WaitForAcknowledgement() const {
        const auto limit = Clock::now() + DeliveryLimit;
        int queued = 0;
        while (ioctl(socket_.get(), TIOCOUTQ, &queued) == 0 && queued > 0) {
            if (Clock::now() >= limit)
                return false;
            poll(nullptr, 0, 1);
        }
        return true;
    }

    FileDescriptor socket_;
    std::string sent_;
    bool complete_ = false;
    bool delivered_ = false;
};

struct Reading {
    std::size_t position = 0; // how far the lines and their endings account for the stream
    bool overlong = false;
};

// Reads line by line until the stream is over for the client: closed, over-long, or all read.
Reading ReadAll(TIdTCPClient& client, const std::string& stream) {
    std::size_t position = 0;
    const auto limit = Clock::now() + RunLimit;
    for (;;) {
        FUZZ_CHECK(Clock::now() < limit);
        const bool wasOpen = client.Connected();
        try {
            const std::string line = client.ReadLn();
            if (wasOpen && !client.Connected()) {
                // The module closed after part of a line: an empty text, nothing taken.
                FUZZ_CHECK(line.empty());
                FUZZ_CHECK(client.InputBufferSize() > 0);
                return {position};
            }
            FUZZ_CHECK(line.size() <= MaxLine);
            FUZZ_CHECK(stream.compare(position, line.size(), line) == 0);
            position += line.size();
            if (stream[position] == '\r')
                ++position;
            FUZZ_CHECK(stream[position] == '\n');
            ++position;
        } catch (const ETcpMaxLineLengthExceeded&) {
            FUZZ_CHECK(client.InputBufferSize() > MaxLine);
            return {position, true};
        } catch (const ETcpReadTimeout&) {
            if (position + client.InputBufferSize() == stream.size())
                return {position}; // everything arrived, and no line is complete
        } catch (const ETcpConnClosedGracefully&) {
            FUZZ_CHECK(client.InputBufferSize() == 0);
            return {position};
        } catch (const ETcpSocketError& error) {
            FUZZ_CHECK(error.Number() == SocketErrorConnectionReset);
        }
    }
}

} // namespace

// Input: a first byte choosing the ending (its value modulo 3: close, reset, stay open), then the
// segments as Segments.h reads them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto ending = static_cast<Ending>(data[0] % 3);
    const std::vector<std::string> segments = DecodeSegments(data + 1, size - 1, MaxStreamBytes);

    const Listener& listener = LoopbackListener();
    auto client = std::make_unique<TIdTCPClient>();
    client->Host = "127.0.0.1";
    client->Port = listener.port;
    client->ReadTimeout = ReadTimeoutMs;
    client->Connect(1000);
    FileDescriptor accepted(accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    FUZZ_CHECK(accepted.valid());
    Peer peer(std::move(accepted));
    peer.Send(segments);
    peer.End(ending);

    const Reading reading = ReadAll(*client, peer.Sent());
    const std::size_t accounted = reading.position + client->InputBufferSize();
    // The peer ends first, so that the client's close finds the connection over and the
    // ephemeral ports do not pile up in TIME_WAIT.
    peer.Close();
    client.reset();

    FUZZ_CHECK(accounted <= peer.Sent().size());
    if (!reading.overlong && peer.AllDelivered())
        FUZZ_CHECK(accounted == peer.Sent().size());
    return 0;
}
