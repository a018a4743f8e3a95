#pragma once

// The socket calls of the test peers that the module link's own layer (TcpSocket.h) does not
// make, as Windows Sockets spells them.
#include "FileDescriptor.h"
#include "TcpSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

using PeerPollEntry = WSAPOLLFD;

// SOCK_NONBLOCK for BindLoopback, whose sockets are made non-blocking after their creation here.
inline constexpr int SOCK_NONBLOCK = 1;

inline SOCKET PollHandle(int fd) {
    return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd);
}

inline int PollPeerSockets(PeerPollEntry* entries, std::size_t count, int timeoutMs) {
    return WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}

inline FileDescriptor AcceptNonBlocking(int listener) {
    const SOCKET accepted = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        return FileDescriptor();
    FileDescriptor owned(static_cast<int>(accepted));
    u_long on = 1;
    ioctlsocket(accepted, FIONBIO, &on);
    return owned;
}

inline void SetNoDelay(int fd) {
    const BOOL on = TRUE;
    setsockopt(static_cast<SOCKET>(fd), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&on), sizeof on);
}

inline void SetAbortiveClose(int fd) {
    const linger abortive{1, 0};
    setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abortive), sizeof abortive);
}

inline void ShutdownSending(int fd) {
    shutdown(static_cast<SOCKET>(fd), SD_SEND);
}

// Windows has no pipe that WSAPoll watches: a loopback connection stands in for one.
inline bool OpenWakeUpPair(FileDescriptor& reader, FileDescriptor& writer) {
    StartSocketLibrary();
    FileDescriptor listener = OpenStreamSocket(SocketMode::Blocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const auto raw = [](const FileDescriptor& fd) { return static_cast<SOCKET>(fd.get()); };
    if (!listener || bind(raw(listener), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(raw(listener), 1) != 0 ||
        getsockname(raw(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    writer = OpenStreamSocket(SocketMode::Blocking);
    if (!writer || ConnectSocket(writer.get(), address) != 0)
        return false;
    reader = AcceptNonBlocking(listener.get());
    return reader.valid();
}

inline void WakeUp(int writer) {
    const char byte = 's';
    send(static_cast<SOCKET>(writer), &byte, 1, 0);
}
