/*
 * Serves Modbus clients over TCP: accepts them on one or more ports, cuts their bytes into frames,
 * hands each frame to the gateway and sends the answers back in the order of the requests. A frame
 * takes a slot in its connection's answers before the gateway is called; the answer fills that
 * slot, at once or later, and leaves after those before it. Callbacks carry a connection's id, not
 * a pointer, since it may be closed by the time they run. Flush, Throttle and Parse call one
 * another and may end in Close, which destroys the connection.
 */
#include "ClientFront.h"

#include "ListenAddress.h"
#include "ModbusFrame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenlo::modbus {

namespace {

using engine::Clock;

// Requests of one connection answered or waiting at once: reading pauses beyond.
constexpr std::size_t MaxInFlight = 16;
// Answers the client has not taken yet: reading pauses beyond.
constexpr std::size_t MaxUnsent = 64 * 1024;
constexpr std::size_t ReadChunk = 4096;
// A client given no descriptor is accepted again after this.
constexpr auto AcceptPause = std::chrono::milliseconds(100);
constexpr auto RefusalLogEvery = std::chrono::seconds(10);

const sockaddr& AsAddress(const sockaddr_storage& peer) {
    return reinterpret_cast<const sockaddr&>(peer);
}

} // namespace

ClientFront::ClientFront(const GatewayOptions& options, engine::EventLoop& loop, Gateway& gateway,
                         std::ostream& log)
    : options_(options), loop_(loop), gateway_(gateway), log_(log), address_(options.listen) {}

ClientFront::~ClientFront() {
    Stop();
}

std::uint16_t ClientFront::ListenMain() {
    Listen(0);
    return mainPort_;
}

std::string ClientFront::ListenHost() const {
    const std::string text = engine::ListenAddressText(address_);
    return text.substr(0, text.rfind(':'));
}

// Port 0 stands for the configured address and makes the main listener; another port opens the
// same host on that port.
void ClientFront::Listen(std::uint16_t port) {
    sockaddr_storage address = address_;
    if (port != 0) {
        if (address.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
        else
            reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    }
    FileDescriptor fd(engine::ListeningSocket(address, ListenBacklog));
    // Accepted until none waits: a blocking listener would hold the loop on the last one.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    const std::uint16_t bound = ntohs(address.ss_family == AF_INET6
                                          ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (port == 0) {
        address_ = address;
        mainPort_ = bound;
    }
    loop_.WatchReadable(fd.get(), [this, bound] { Accept(bound); });
    listeners_[bound] = Listener{std::move(fd), false};
    if (!sweep_)
        Sweep();
}

// Leaves open the given ports and the main one, which stays whatever the list holds. With 502 as
// main, 503 and 504 open and a list of 504 and 505, 503 is closed with its connections, 504 is
// left alone and 505 is opened.
void ClientFront::ListenOn(const std::vector<std::uint16_t>& ports) {
    for (auto listener = listeners_.begin(); listener != listeners_.end();) {
        const std::uint16_t port = listener->first;
        if (port == mainPort_ || std::find(ports.begin(), ports.end(), port) != ports.end()) {
            ++listener;
            continue;
        }
        loop_.Unwatch(listener->second.fd.get());
        listener = listeners_.erase(listener);
        // Collected first, as Close erases from connections_ and would break the walk over it.
        std::vector<Connection*> served;
        for (auto& [id, connection] : connections_)
            if (connection->port == port)
                served.push_back(connection.get());
        for (Connection* connection : served)
            Close(*connection, nullptr);
    }
    std::string failed;
    for (const std::uint16_t port : ports) {
        if (listeners_.contains(port))
            continue;
        try {
            Listen(port);
        } catch (const std::runtime_error& error) {
            // One port that fails does not keep the others from opening. Those that did open stay
            // open after the throw, and a later call that lists the failed one tries it again.
            failed += (failed.empty() ? "" : "; ") + std::string(error.what());
        }
    }
    if (!failed.empty())
        throw std::runtime_error(failed);
}

void ClientFront::Stop() {
    if (stopped_)
        return;
    stopped_ = true;
    if (sweep_)
        loop_.Cancel(*sweep_);
    // The loop lets go of each descriptor before clear closes it, since a closed number can be
    // given to another socket.
    for (auto& [port, listener] : listeners_)
        loop_.Unwatch(listener.fd.get());
    listeners_.clear();
    for (auto& [id, connection] : connections_)
        loop_.Unwatch(connection->fd.get());
    connections_.clear();
    perPeer_.clear();
}

// Writes at most one line in 10 s and counts the refusals in between, whatever their kind. After a
// line at 0 s, refusals at 3 s and 5 s are only counted; one at 12 s is written with "(3 refused
// since the last line)", itself included.
void ClientFront::Refused(const std::string& what) {
    ++refusalsUntold_;
    const auto now = Clock::now();
    if (now - lastRefusalLog_ < RefusalLogEvery)
        return;
    log_ << "quenlo-modbus: " << what;
    if (refusalsUntold_ > 1)
        log_ << " (" << refusalsUntold_ << " refused since the last line)";
    log_ << "\n";
    lastRefusalLog_ = now;
    refusalsUntold_ = 0;
}

// Tests the allow list, then the total, then the address's share. The key is set only once the
// first two pass, so the caller may use it only on true.
bool ClientFront::Admitted(const sockaddr_storage& peer, std::string& key) {
    if (!options_.allow.Empty()) {
        const bool listed = peer.ss_family == AF_INET &&
                            options_.allow.AllowsAddress(
                                reinterpret_cast<const sockaddr_in&>(peer).sin_addr,
                                ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port));
        if (!listed) {
            Refused("a client at " + engine::ClientAddressText(AsAddress(peer)) +
                    " is not in --allow: closed unread");
            return false;
        }
    }
    if (connections_.size() >= options_.maxClients) {
        Refused("--max-clients " + std::to_string(options_.maxClients) +
                " connections already: a client at " + engine::ClientAddressText(AsAddress(peer)) +
                " closed unread");
        return false;
    }
    key = engine::ClientAddressKey(AsAddress(peer));
    // One address may hold all but a sixteenth of the places, which leaves some for others: 60 of
    // 64. Below 16 the division gives 0, and one address may hold them all.
    const std::size_t share =
        std::max<std::size_t>(1, options_.maxClients - options_.maxClients / 16);
    if (perPeer_[key] >= share) {
        Refused("a client at " + engine::ClientAddressText(AsAddress(peer)) +
                " holds its share of " + std::to_string(share) + " connections: closed unread");
        return false;
    }
    return true;
}

void ClientFront::Accept(std::uint16_t port) {
    const auto listener = listeners_.find(port);
    if (listener == listeners_.end())
        return;
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener->second.fd.get(), reinterpret_cast<sockaddr*>(&peer),
                               &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the queue waits rather than spin on a readable listener.
                Refused(std::string("no descriptor for a new client: ") + std::strerror(errno));
                loop_.Unwatch(listener->second.fd.get());
                loop_.At(Clock::now() + AcceptPause, [this, port] {
                    if (const auto again = listeners_.find(port); again != listeners_.end())
                        loop_.WatchReadable(again->second.fd.get(), [this, port] { Accept(port); });
                });
            }
            return; // EAGAIN, or a client gone before it was taken
        }
        FileDescriptor accepted(fd);
        std::string key;
        if (!Admitted(peer, key))
            continue;
        const int on = 1;
        // Without this, the kernel could hold a small answer back until the client acknowledged
        // the one before.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<Connection>();
        // Ids count up and are not reused, so a late callback cannot reach a newer connection that
        // got the same descriptor.
        connection->id = nextId_++;
        connection->fd = std::move(accepted);
        connection->port = port;
        connection->peer = key;
        connection->lastRequest = Clock::now();
        ++perPeer_[key];
        const std::uint64_t id = connection->id;
        loop_.Watch(fd, false, [this, id](std::uint32_t events) { OnReady(id, events); });
        connections_.emplace(id, std::move(connection));
    }
}

void ClientFront::OnReady(std::uint64_t id, std::uint32_t events) {
    const auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    Connection& connection = *found->second;
    if (events & EPOLLOUT)
        Flush(connection);
    // Flush may have closed the connection, which leaves the reference dangling; the id tells.
    if (!connections_.contains(id))
        return;
    if ((events & EPOLLIN) && !connection.paused)
        return ReadFrom(connection);
    if (events & (EPOLLERR | EPOLLHUP))
        Close(connection, nullptr);
}

void ClientFront::ReadFrom(Connection& connection) {
    char buffer[ReadChunk];
    // One chunk a turn, so that a client that keeps sending does not hold the loop.
    const ssize_t got = recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (got == 0)
        return Close(connection, nullptr);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Close(connection, nullptr);
        return;
    }
    connection.in.append(buffer, static_cast<std::size_t>(got));
    Parse(connection);
}

void ClientFront::Parse(Connection& connection) {
    const std::uint64_t id = connection.id;
    // While this is set, an answer given inside Handle only fills its slot; flushing there could
    // close the connection under this loop.
    connection.parsing = true;
    std::size_t used = 0;
    // Answers given at once leave room at once: the requests read already go on being parsed.
    for (;;) {
        TakeReady(connection);
        if (connection.answers.size() >= MaxInFlight || connection.out.size() >= MaxUnsent)
            break;
        const FrameRead read = ReadFrame(std::string_view(connection.in).substr(used));
        if (read.error) {
            connection.parsing = false;
            return Close(connection, FrameErrorText(*read.error));
        }
        if (!read.frame)
            break;
        used += read.consumed;
        connection.lastRequest = Clock::now();
        // Sequence numbers run on for the connection's life: with firstAnswer 5 and two slots,
        // this request is 7. If one answer leaves meanwhile, firstAnswer is 6 and Answered finds
        // the slot at 7 - 6 = 1. The slot is added before Handle, which may answer at once.
        const std::uint64_t sequence = connection.firstAnswer + connection.answers.size();
        connection.answers.emplace_back();
        const Frame& frame = *read.frame;
        gateway_.Handle(connection.port, frame,
                        [this, id, sequence, transaction = frame.transaction,
                         unit = frame.unit](std::string pdu) {
                            Answered(id, sequence, EncodeFrame(transaction, unit, pdu));
                        });
    }
    connection.in.erase(0, used);
    connection.parsing = false;
    Flush(connection);
}

void ClientFront::Answered(std::uint64_t id, std::uint64_t sequence, std::string bytes) {
    const auto found = connections_.find(id);
    if (found == connections_.end())
        return; // the client left before its answer
    Connection& connection = *found->second;
    // A request must be answered only once: its slot is popped when its bytes are taken, and a
    // second call would have none to index.
    Answer& answer = connection.answers[sequence - connection.firstAnswer];
    answer.ready = true;
    answer.bytes = std::move(bytes);
    if (!connection.parsing)
        Flush(connection);
}

void ClientFront::TakeReady(Connection& connection) {
    // Stops at the first slot not filled: with 5 ready, 6 waiting and 7 ready, 5 goes out and 7
    // waits for 6.
    while (!connection.answers.empty() && connection.answers.front().ready) {
        connection.out += connection.answers.front().bytes;
        connection.answers.pop_front();
        ++connection.firstAnswer;
    }
}

void ClientFront::Flush(Connection& connection) {
    TakeReady(connection);
    while (!connection.out.empty()) {
        const ssize_t sent =
            send(connection.fd.get(), connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            return Close(connection, nullptr);
        }
        connection.out.erase(0, static_cast<std::size_t>(sent));
    }
    // Writability is watched only while something is left to send; a socket with room to send is
    // writable all the time and would wake the loop for nothing.
    loop_.WatchWritable(connection.fd.get(), !connection.out.empty());
    Throttle(connection);
}

// Reading waits while the connection has as many requests in flight as it may, or answers the
// client does not take; once there is room, what was read already is parsed first.
void ClientFront::Throttle(Connection& connection) {
    const bool full =
        connection.answers.size() >= MaxInFlight || connection.out.size() >= MaxUnsent;
    if (full == connection.paused)
        return;
    // Set before Parse, whose own Flush comes back here and must find the new state.
    connection.paused = full;
    loop_.PauseReading(connection.fd.get(), full);
    if (!full && !connection.in.empty() && !connection.parsing)
        Parse(connection);
}

// The last step destroys the connection, so a caller must not touch it afterwards. Its address's
// count goes down too, and the entry is dropped at 0, so that perPeer_ does not grow with each
// address that ever connected.
void ClientFront::Close(Connection& connection, const char* why) {
    if (why != nullptr)
        Refused("a client sent " + std::string(why) + ": connection closed");
    loop_.Unwatch(connection.fd.get());
    if (const auto peer = perPeer_.find(connection.peer);
        peer != perPeer_.end() && --peer->second == 0)
        perPeer_.erase(peer);
    connections_.erase(connection.id);
}

void ClientFront::Sweep() {
    const auto now = Clock::now();
    std::vector<Connection*> idle;
    // The time of the last request moves at the accept and with each whole frame, so a client that
    // sends a frame byte by byte can still go idle before it is complete.
    for (auto& [id, connection] : connections_) {
        // A connection waiting for its write's answer is not idle.
        if (now - connection->lastRequest >= options_.idleTimeout && connection->answers.empty())
            idle.push_back(connection.get());
    }
    for (Connection* connection : idle)
        Close(*connection, nullptr);
    // Runs at least once a second: a time-out of 60 s gives the lesser of 1 s and 15 s, so an idle
    // connection is closed about a second late at most.
    const auto every = std::min<Clock::duration>(std::chrono::seconds(1), options_.idleTimeout / 4);
    sweep_ = loop_.At(now + every, [this] { Sweep(); });
}

} // namespace quenlo::modbus
