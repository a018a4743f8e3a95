/*
 * Binds a Unix datagram socket under a given name, hands out an environment that points a process
 * at it, and reads one datagram per call. The constructor either binds or throws, so the other
 * methods can count on a bound socket.
 */
#include "ServiceManagerSocket.h"

#include <cstddef>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

ServiceManagerSocket::ServiceManagerSocket(std::string name)
    : name_(std::move(name)), socket_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name_.size() < 2 || name_.size() > sizeof address.sun_path)
        throw std::invalid_argument("not a socket name: " + name_);
    std::memcpy(address.sun_path, name_.data(), name_.size());
    if (name_.front() == '@')
        address.sun_path[0] = '\0';
    // The length counts no terminator, because every counted byte belongs to an abstract name:
    // "@ab" binds offsetof + 3 bytes, a NUL, 'a' and 'b'.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (!socket_.valid() || bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0)
        throw std::runtime_error("cannot bind " + name_ + ": " + std::strerror(errno));
}

ServiceManagerSocket::~ServiceManagerSocket() {
    if (name_.front() != '@')
        unlink(name_.c_str());
}

std::vector<std::string> ServiceManagerSocket::Environment() const {
    std::vector<std::string> environment{"NOTIFY_SOCKET=" + name_};
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "NOTIFY_SOCKET=", 14) != 0)
            environment.emplace_back(*variable);
    return environment;
}

// A time-out, a failure and an empty datagram all give an empty text; a datagram over 1024 bytes
// is cut.
std::string ServiceManagerSocket::Receive(std::chrono::milliseconds timeout) {
    pollfd events{socket_.get(), POLLIN, 0};
    if (poll(&events, 1, static_cast<int>(timeout.count())) != 1)
        return {};
    char datagram[1024];
    const ssize_t got = recv(socket_.get(), datagram, sizeof datagram, 0);
    return got > 0 ? std::string(datagram, static_cast<std::size_t>(got)) : std::string();
}
