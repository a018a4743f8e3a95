#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <string>
#include <vector>

// Stands for systemd's notification socket: a datagram socket at a path or, after '@', an
// abstract name, whose NOTIFY_SOCKET variable a daemon under test is given.
class ServiceManagerSocket {
public:
    explicit ServiceManagerSocket(std::string name);
    ~ServiceManagerSocket();
    ServiceManagerSocket(const ServiceManagerSocket&) = delete;
    ServiceManagerSocket& operator=(const ServiceManagerSocket&) = delete;

    // This process's environment with NOTIFY_SOCKET naming this socket.
    std::vector<std::string> Environment() const;
    // The next datagram, or an empty text when none came in time.
    std::string Receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
    const std::string name_;
    FileDescriptor socket_;
};
