/*
 * Streams one repeated byte to a single client from a background thread. The constructor binds the
 * listener and only then starts Run, which accepts and then alternates between waiting for room
 * and sending. The owner follows progress through the atomic sent_ and ends the thread through
 * stop_.
 */
#include "StreamingModule.h"

#include "LoopbackSocket.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;
constexpr int PollSliceMs = 10;

// Waits in short slices for the event; false once stop is set.
bool WaitFor(int fd, short events, const std::atomic<bool>& stop) {
    pollfd waited{fd, events, 0};
    while (!stop) {
        const int ready = poll(&waited, 1, PollSliceMs);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

} // namespace

StreamingModule::StreamingModule(char byte, std::uint64_t total) {
    const LoopbackSocket socket = BindLoopback("StreamingModule", 1, SOCK_NONBLOCK);
    listener_ = socket.fd;
    port_ = socket.port;
    thread_ = std::thread([this, byte, total] { Run(byte, total); });
}

StreamingModule::~StreamingModule() {
    stop_ = true;
    // Joined before the close, because Run may still be polling or accepting on listener_.
    thread_.join();
    close(listener_);
}

void StreamingModule::Run(char byte, std::uint64_t total) {
    if (!WaitFor(listener_, POLLIN, stop_))
        return;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0)
        return;
    const std::string chunk(ChunkSize, byte);
    while (sent_ < total && WaitFor(connection, POLLOUT, stop_)) {
        // The last chunk is cut to fit: a total of 100000 goes as 65536, then 34464, if send takes
        // each whole.
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - sent_));
        // MSG_NOSIGNAL turns a vanished client into an error return; SIGPIPE would by default end
        // the whole test process.
        const ssize_t accepted = send(connection, chunk.data(), size, MSG_NOSIGNAL);
        if (accepted < 0 && errno != EAGAIN && errno != EINTR)
            break; // the client has gone
        // A short send needs no offset into the chunk, since its bytes are all alike.
        if (accepted > 0)
            sent_ += static_cast<std::uint64_t>(accepted);
    }
    close(connection);
}
