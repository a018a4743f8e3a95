/*
 * Talks TCP to a loopback port over one blocking socket. All receiving goes through ReceiveSome,
 * which appends to buffer_; the read methods take their results from there, so bytes left behind a
 * line are kept for the next read. ReadLine and ReadUntilClosed turn their time-out into one
 * deadline for the whole call, however many pieces arrive.
 */
#include "LoopbackClient.h"
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <utility>

LoopbackClient::LoopbackClient(std::uint16_t port)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = LoopbackAddress(port);
    // A connect to a listening loopback port completes at once, so it needs no time-out.
    if (!fd_ ||
        connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
}

void LoopbackClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // May take only part of the bytes, hence the loop, and blocks while the peer does not
        // read. MSG_NOSIGNAL makes a closed peer an error to throw instead of a SIGPIPE that ends
        // the test program.
        const ssize_t sent = send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        bytes.remove_prefix(std::size_t(sent));
    }
}

std::size_t LoopbackClient::SendSome(std::string_view bytes, Duration timeout) {
    pollfd fd{fd_.get(), POLLOUT, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
        return 0;
    }
    // poll promises room for some bytes, not for all. Without MSG_DONTWAIT a large send would
    // block past the time-out.
    const ssize_t sent = send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    }
    return sent < 0 ? 0 : std::size_t(sent);
}

bool LoopbackClient::ReceiveSome(Duration timeout) {
    pollfd fd{fd_.get(), POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
    if (ready == 0) {
        // Running out of time is not the end of the connection; the callers check their own
        // deadline.
        return true;
    }
    char chunk[65536];
    const ssize_t got = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (got > 0) {
        buffer_.append(chunk, std::size_t(got));
        return true;
    }
    // A reset counts as an end, like the orderly close where recv returns 0.
    if (got < 0 && errno != ECONNRESET) {
        throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
    }
    return false;
}

std::string LoopbackClient::ReadLine(Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end + 1);
            buffer_.erase(0, end + 1);
            return line;
        }
        // Rounded up, so that a remaining 0.4 ms waits 1 ms instead of counting as no time left.
        const auto left = std::chrono::ceil<Duration>(deadline - std::chrono::steady_clock::now());
        if (left <= Duration{0}) {
            throw std::runtime_error("no complete line in time; have: " + buffer_);
        }
        if (!ReceiveSome(left)) {
            throw std::runtime_error("connection ended before a complete line; have: " + buffer_);
        }
    }
}

std::string LoopbackClient::ReadUntilClosed(Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<Duration>(deadline - std::chrono::steady_clock::now());
        if (left <= Duration{0}) {
            throw std::runtime_error("connection still open; have: " + buffer_);
        }
        if (!ReceiveSome(left)) {
            // Includes what earlier reads left in buffer_, and empties it.
            return std::exchange(buffer_, {});
        }
    }
}

std::string LoopbackClient::ReadArrived() {
    // One receive of at most 65536 bytes. Its result is ignored, so a closed connection still
    // yields what was buffered.
    ReceiveSome(Duration{0});
    return std::exchange(buffer_, {});
}

void LoopbackClient::ShutdownSending() {
    shutdown(fd_.get(), SHUT_WR);
}

void LoopbackClient::Reset() {
    // Lingering for zero seconds makes the close drop unsent data and send a reset, so it must be
    // set before fd_ is closed.
    const linger abort{1, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd_.reset();
}
