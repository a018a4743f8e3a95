#include "ModuleServer.h"

#include "ByteEscaping.h"
#include "RequestGatherer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t ReceiveChunk = 65536;

std::string AddressText(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string Joined(const std::vector<std::string>& pieces) {
    std::string bytes;
    for (const auto& piece : pieces) {
        bytes += piece;
    }
    return bytes;
}

} // namespace

struct ModuleServer::Client {
    int fd = -1;
    std::string name;
    RequestGatherer gatherer;
    std::deque<std::string> outbox;
    Clock::time_point nextSend;
    AfterSending after = AfterSending::KeepOpen; // applied once the outbox is empty
    bool answering = true; // false once the connection is to end: later bytes are discarded
};

ModuleServer::ModuleServer(const SimOptions& options, SimulatedModule& module, ExchangeLog& log)
    : options_(options), module_(module), log_(log) {}

ModuleServer::~ModuleServer() {
    for (const auto& client : clients_) {
        if (client->fd >= 0) {
            close(client->fd);
        }
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
}

void ModuleServer::Listen() {
    const std::string wanted = options_.listenAddress + ":" + std::to_string(options_.port);
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("cannot create a socket: " + std::string(std::strerror(errno)));
    }
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    inet_pton(AF_INET, options_.listenAddress.c_str(), &address.sin_addr);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, SOMAXCONN) != 0) {
        throw std::runtime_error("cannot listen on " + wanted + ": " + std::strerror(errno));
    }
}

std::string ModuleServer::LocalAddress() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    return AddressText(address);
}

void ModuleServer::Serve(int stopFd) {
    for (;;) {
        const auto now = Clock::now();
        std::vector<pollfd> fds{{stopFd, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        int timeoutMs = -1;
        for (const auto& client : clients_) {
            short events = POLLIN;
            if (!client->outbox.empty() && client->nextSend <= now) {
                events |= POLLOUT;
            } else if (!client->outbox.empty()) {
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(client->nextSend - now);
                const int waitMs = static_cast<int>(wait.count());
                timeoutMs = timeoutMs < 0 ? waitMs : std::min(timeoutMs, waitMs);
            }
            fds.push_back({client->fd, events, 0});
        }
        // Without pending output the loop waits for the next event without limit by design: the
        // module is a server, and the stop signals wake it through stopFd.
        if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[0].revents != 0) {
            break;
        }
        const std::size_t polledClients = fds.size() - 2;
        if (fds[1].revents & POLLIN) {
            Accept();
        }
        for (std::size_t i = 0; i < polledClients; ++i) {
            Client& client = *clients_[i];
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) {
                Receive(client);
            }
            if (client.fd >= 0) {
                Send(client);
            }
        }
        std::erase_if(clients_, [](const auto& client) { return client->fd < 0; });
    }
    log_.Plain("stopping");
    for (const auto& client : clients_) {
        Close(*client, "closed: module stopping");
    }
    clients_.clear();
}

void ModuleServer::Accept() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                log_.Plain(std::string("accept failed: ") + std::strerror(errno));
            }
            return;
        }
        // Each piece of a segmented line must leave as its own TCP segment.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->name = AddressText(peer);
        Transmission greeting = GreetingTransmission(options_.faults);
        log_.Event(client->name,
                   greeting.pieces.empty()
                       ? "connected, no greeting"
                       : "connected, greeting \"" + EscapeForLog(Joined(greeting.pieces)) + "\"");
        Enqueue(*client, std::move(greeting));
        Send(*client);
        if (client->fd >= 0) {
            clients_.push_back(std::move(client));
        }
    }
}

void ModuleServer::Receive(Client& client) {
    char buffer[ReceiveChunk];
    const ssize_t received = recv(client.fd, buffer, sizeof buffer, 0);
    if (received == 0) {
        Close(client, "disconnected by the client");
        return;
    }
    if (received < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Close(client, std::string("connection failed: ") + std::strerror(errno));
        }
        return;
    }
    if (!client.answering) {
        return;
    }
    for (const std::string& request : client.gatherer.Feed({buffer, std::size_t(received)})) {
        if (!client.answering) {
            log_.Unanswered(client.name, request, "(ignored: connection ending)");
            continue;
        }
        const FaultSwitches& faults = options_.faults;
        std::string reply;
        if (faults.answerMode == AnswerMode::Reply) {
            reply = module_.Answer(request);
        }
        Transmission transmission = ReplyTransmission(reply, faults);
        switch (faults.answerMode) {
        case AnswerMode::Reply:
            log_.Exchange(client.name, request, Joined(transmission.pieces));
            break;
        case AnswerMode::Silent:
            log_.Unanswered(client.name, request, "(no answer: silent)");
            break;
        case AnswerMode::CloseInstead:
            log_.Unanswered(client.name, request, "(close instead of a reply)");
            break;
        case AnswerMode::ResetInstead:
            log_.Unanswered(client.name, request, "(reset instead of a reply)");
            break;
        }
        Enqueue(client, std::move(transmission));
    }
    if (client.gatherer.Overflowed()) {
        Close(client, "closed: request past " + std::to_string(RequestGatherer::MaxRequestBytes) +
                          " bytes without NUL");
    }
}

void ModuleServer::Enqueue(Client& client, Transmission transmission) {
    if (client.outbox.empty()) {
        client.nextSend = Clock::now();
    }
    for (auto& piece : transmission.pieces) {
        client.outbox.push_back(std::move(piece));
    }
    if (transmission.after != AfterSending::KeepOpen) {
        client.after = transmission.after;
        client.answering = false;
    }
}

void ModuleServer::Send(Client& client) {
    while (!client.outbox.empty() && Clock::now() >= client.nextSend) {
        std::string& piece = client.outbox.front();
        const ssize_t sent = send(client.fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Close(client, std::string("send failed: ") + std::strerror(errno));
            }
            return;
        }
        piece.erase(0, std::size_t(sent));
        if (piece.empty()) {
            client.outbox.pop_front();
            client.nextSend =
                Clock::now() + std::chrono::milliseconds(options_.faults.segmentDelayMs);
        }
    }
    if (!client.outbox.empty()) {
        return;
    }
    if (client.after == AfterSending::Close) {
        // Half-close and keep reading until the client closes too: a full close with the client's
        // request still unread would turn into a reset.
        shutdown(client.fd, SHUT_WR);
        client.after = AfterSending::KeepOpen;
        log_.Event(client.name, "closed by the module");
    } else if (client.after == AfterSending::Reset) {
        Reset(client, "reset by the module");
    }
}

void ModuleServer::Close(Client& client, const std::string& why) {
    close(client.fd);
    client.fd = -1;
    log_.Event(client.name, why);
}

void ModuleServer::Reset(Client& client, const std::string& why) {
    const linger abort{1, 0};
    setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close(client, why);
}
