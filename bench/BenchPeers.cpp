/*
 * Loopback TCP servers and plain blocking client calls that give benchmarks a peer and a baseline.
 * Each server binds in its constructor, so its port is known before its accepting thread starts.
 * Its destructor shuts the listener down, which makes accept() fail and ends the loop, then joins
 * the threads.
 */
#include "BenchPeers.h"

#include "LoopbackSocket.h"

#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

GreetAndClosePeer::GreetAndClosePeer(std::string greeting) {
    const LoopbackSocket bound = BindLoopback("GreetAndClosePeer", SOMAXCONN);
    listener_.reset(bound.fd);
    port_ = bound.port;
    thread_ = std::thread([this, greeting = std::move(greeting)] {
        for (int fd; (fd = accept(listener_.get(), nullptr, nullptr)) >= 0;) {
            const FileDescriptor connection(fd);
            if (!greeting.empty())
                send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        }
    });
}

GreetAndClosePeer::~GreetAndClosePeer() {
    shutdown(listener_.get(), SHUT_RDWR); // ends the wait in accept()
    thread_.join();
}

ThreadPerConnectionPeer::ThreadPerConnectionPeer(std::function<void(int fd)> serve)
    : serve_(std::move(serve)) {
    const LoopbackSocket bound = BindLoopback("ThreadPerConnectionPeer", SOMAXCONN);
    listener_.reset(bound.fd);
    port_ = bound.port;
    acceptor_ = std::thread([this] {
        for (int fd; (fd = accept(listener_.get(), nullptr, nullptr)) >= 0;) {
            const std::lock_guard lock(mutex_);
            // The thread owns its descriptor, so the socket closes once serve_ has returned.
            // Finished threads stay in the vector until the destructor joins them.
            connections_.emplace_back(
                [this, connection = FileDescriptor(fd)]() mutable { serve_(connection.get()); });
        }
    });
}

ThreadPerConnectionPeer::~ThreadPerConnectionPeer() {
    shutdown(listener_.get(), SHUT_RDWR);
    // The acceptor goes first: after it nothing adds to connections_, so the loop below needs no
    // lock.
    acceptor_.join();
    for (std::thread& connection : connections_)
        connection.join();
}

FileDescriptor PlainConnect(std::uint16_t port) {
    FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = LoopbackAddress(port);
    if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("plain connect to 127.0.0.1 failed");
    return fd;
}

bool PlainReadLine(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        // Looks before receiving, since one receive may bring several lines: "a\nb" leaves "b" for
        // the next call, so callers keep one buffer per connection.
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            buffer.erase(0, end + 1);
            return true;
        }
        const ssize_t received = recv(fd, chunk, sizeof chunk, 0);
        if (received <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(received));
    }
}
