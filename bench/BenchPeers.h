#pragma once

#include "FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Accepts connections on 127.0.0.1 (a port the system picks) one after another on one thread,
// sends each the greeting (when not empty) and closes it at once: a connect costs the peer no
// more than an accept, so the client's side is what a connect benchmark measures. The queue is
// deep enough for a whole run: an overflowing queue drops connection requests and a connect
// would stall on the retry.
class GreetAndClosePeer {
public:
    explicit GreetAndClosePeer(std::string greeting = {});
    ~GreetAndClosePeer();

    std::uint16_t Port() const { return port_; }

private:
    FileDescriptor listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Serves every accepted connection on a thread of its own with `serve`, which gets the socket
// and returns once the client has closed its side.
class ThreadPerConnectionPeer {
public:
    explicit ThreadPerConnectionPeer(std::function<void(int fd)> serve);
    ~ThreadPerConnectionPeer(); // the clients must have closed their connections

    std::uint16_t Port() const { return port_; }

private:
    FileDescriptor listener_;
    std::uint16_t port_ = 0;
    std::function<void(int)> serve_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

// A plain blocking TCP connection to 127.0.0.1, the baseline the client is held against.
FileDescriptor PlainConnect(std::uint16_t port);
// Receives until the line's LF with plain blocking receives; false when the peer closed first.
bool PlainReadLine(int fd, std::string& buffer);
