#pragma once

// The socket calls of the test peers that the module link's own layer (TcpSocket.h) does not
// make, as the system spells them here.
#include "FileDescriptor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using PeerPollEntry = pollfd;

// The handle poll() takes for a descriptor.
inline int PollHandle(int fd) {
    return fd;
}

inline int PollPeerSockets(PeerPollEntry* entries, std::size_t count, int timeoutMs) {
    return poll(entries, count, timeoutMs);
}

// A connection of the listener, non-blocking; invalid when none could be taken.
inline FileDescriptor AcceptNonBlocking(int listener) {
    return FileDescriptor(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

inline void SetNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The close that follows sends a reset instead of the end of the data.
inline void SetAbortiveClose(int fd) {
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

inline void ShutdownSending(int fd) {
    shutdown(fd, SHUT_WR);
}

// A pair whose reading end becomes readable once a byte is written to the other.
inline bool OpenWakeUpPair(FileDescriptor& reader, FileDescriptor& writer) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) < 0)
        return false;
    reader.reset(ends[0]);
    writer.reset(ends[1]);
    return true;
}

inline void WakeUp(int writer) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t written = write(writer, &byte, 1);
}
