/*
 * Serves all modules and their clients from a single epoll loop. Listen must come first: it
 * creates the epoll instance and one listener for each module; Serve then dispatches events by
 * tag. A client's bytes go through Receive and Consume to Answer, which queues a transmission in
 * the outbox; Pump sends it, takes up requests that waited, ends the connection when due and
 * updates the epoll interest. Closing drops only the descriptor, and the Client object lives on
 * until the loop turn ends, so code tests client.fd after any call that may close it.
 */
#include "ModuleServer.h"

#include "ByteEscaping.h"
#include "TcpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace quenlo::sim {

namespace {

constexpr std::size_t ReceiveChunk = 65536;
// Events beyond this number are not lost: epoll reports them at the next wait.
constexpr int EventsPerWait = 256;
// Connections taken from one listener per readiness, so that a burst of connections does not
// keep the connected clients waiting.
constexpr int AcceptsPerEvent = 64;
// The longest wait of the loop: timers are re-read at least this often.
constexpr int MaxWaitMs = 1000;

// A tag says whose an epoll event or timer is: 0 the stop descriptor, then a range for listeners,
// then clients. The ranges stay apart as long as there are no more than MaxModules modules. Client
// tags count up and are not reused, so a late timer cannot reach a newer client.
constexpr std::uint64_t StopTag = 0;
constexpr std::uint64_t FirstListenerTag = 1;
constexpr std::uint64_t FirstClientTag = FirstListenerTag + SimOptions::MaxModules;

std::string AddressText(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// Throws on failure, which ends Serve when called from the loop.
void Control(int epollFd, int operation, int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    if (epoll_ctl(epollFd, operation, fd, &event) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
}

} // namespace

// One connection. An empty fd means it is closed and the object only waits to be erased.
struct ModuleServer::Client {
    FileDescriptor fd;
    std::uint64_t tag = 0;
    std::string name;
    // Points into modules_, so that vector must not reallocate while clients exist.
    SimulatedModule* module = nullptr;
    RequestGatherer gatherer;
    std::string unread; // received, not yet looked at: waits while the outbox is full
    Outbox outbox;
    // Earliest moment the next piece may leave; used only when a segment delay is set.
    Clock::time_point nextSend;
    // Due time of the one timer that counts for this client; RunDueTimers ignores others.
    std::optional<Clock::time_point> timerDue;
    AfterSending after = AfterSending::KeepOpen; // applied once the outbox is empty
    bool answering = true;   // false once the connection is to end: later requests are ignored
    bool clientDone = false; // the client sent its last byte; what is owed still leaves
    // Set when the socket's buffer is full; Send then does nothing until EPOLLOUT clears it.
    bool sendBlocked = false;
    // The interest last given to epoll, so that Watch makes a system call only on a change.
    std::uint32_t watched = 0;
};

ModuleServer::ModuleServer(const SimOptions& options, std::vector<SimulatedModule>& modules,
                           ExchangeLog& log)
    : options_(options), modules_(modules), log_(log), nextClientTag_(FirstClientTag),
      receiveBuffer_(ReceiveChunk) {}

// Defaulted here because destroying the owned clients needs the complete Client type.
ModuleServer::~ModuleServer() = default;

void ModuleServer::Listen() {
    epoll_ = FileDescriptor(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) {
        throw std::runtime_error("cannot create an epoll instance: " +
                                 std::string(std::strerror(errno)));
    }
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        // With port 0 the kernel picks a free port for each module. Otherwise modules take
        // consecutive ports: 9000 with three modules gives 9000, 9001 and 9002. The sum must fit
        // in 16 bits.
        const auto port = static_cast<std::uint16_t>(options_.port == 0 ? 0 : options_.port + i);
        const std::string wanted = options_.listenAddress + ":" + std::to_string(port);
        FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            throw std::runtime_error("cannot create a socket: " +
                                     std::string(std::strerror(errno)));
        }
        const int on = 1;
        // Lets a restarted server bind while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, options_.listenAddress.c_str(), &address.sin_addr);
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd.get(), SOMAXCONN) != 0) {
            throw std::runtime_error("cannot listen on " + wanted + ": " + std::strerror(errno));
        }
        Control(epoll_.get(), EPOLL_CTL_ADD, fd.get(), EPOLLIN, FirstListenerTag + i);
        listeners_.push_back({std::move(fd), &modules_[i]});
    }
}

std::vector<std::string> ModuleServer::LocalAddresses() const {
    std::vector<std::string> addresses;
    for (const auto& listener : listeners_) {
        // Asked of the socket rather than the options, since only the kernel knows the number
        // chosen for port 0.
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        addresses.push_back(AddressText(address));
    }
    return addresses;
}

void ModuleServer::Serve(int stopFd) {
    Control(epoll_.get(), EPOLL_CTL_ADD, stopFd, EPOLLIN, StopTag);
    epoll_event events[EventsPerWait];
    for (bool stopping = false; !stopping;) {
        const int ready = epoll_wait(epoll_.get(), events, EventsPerWait, WaitMs());
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "epoll_wait");
        }
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == StopTag) {
                // The rest of this batch is still handled before the loop ends.
                stopping = true;
            } else if (tag < FirstClientTag) {
                Accept(tag - FirstListenerTag);
            } else if (const auto found = clients_.find(tag); found != clients_.end()) {
                OnClientEvent(*found->second, events[i].events);
            }
        }
        RunDueTimers();
        // Erased only now, because the functions that led to a Close still held references to the
        // client.
        for (const std::uint64_t tag : closed_) {
            clients_.erase(tag);
        }
        closed_.clear();
    }
    log_.Plain("stopping");
    // Close only notes the tag and leaves the map alone, so this iteration stays valid.
    for (auto& [tag, client] : clients_) {
        if (client->fd) {
            Close(*client, "closed: module stopping");
        }
    }
    clients_.clear();
}

int ModuleServer::WaitMs() const {
    if (timers_.empty()) {
        return MaxWaitMs;
    }
    // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and spin until the
    // timer is due. A time already past gives a negative count, clamped to 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(timers_.top().due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, MaxWaitMs));
}

void ModuleServer::RunDueTimers() {
    // Read once: a timer that Pump pushes during this pass is due later than this, so the loop
    // ends.
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.top().due <= now) {
        // Copied and removed before acting, since Pump may push to the same queue.
        const Timer timer = timers_.top();
        timers_.pop();
        if (timer.tag < FirstClientTag) {
            WakeListener(timer.tag - FirstListenerTag);
        } else if (const auto found = clients_.find(timer.tag); found != clients_.end()) {
            Client& client = *found->second;
            // Timers cannot be withdrawn from the queue. If an event made Pump send before its
            // timer was popped, timerDue has moved on and the old timer no longer matches.
            if (client.fd && client.timerDue == timer.due) {
                client.timerDue.reset();
                Pump(client);
            }
        }
    }
}

void ModuleServer::Accept(std::size_t listenerIndex) {
    Listener& listener = listeners_[listenerIndex];
    for (int accepted = 0; accepted < AcceptsPerEvent; ++accepted) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        FileDescriptor fd(accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            // This connection is gone or the call was interrupted, but others may wait, so go on
            // within the same limit.
            if (errno == ECONNABORTED || errno == EINTR) {
                continue;
            }
            RestListener(listenerIndex, errno);
            return;
        }
        if (acceptFailing_) {
            acceptFailing_ = false;
            log_.Notice("accepting connections again");
        }
        // Each piece of a segmented line must leave as its own TCP segment.
        const int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto owned = std::make_unique<Client>();
        Client& client = *owned;
        client.tag = nextClientTag_++;
        client.name = AddressText(peer);
        client.module = listener.module;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = client.tag;
        // Called directly because Control would throw and end the whole server; here only this
        // connection is dropped.
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
            log_.Event(client.name,
                       std::string("dropped: cannot watch it: ") + std::strerror(errno));
            continue;
        }
        client.watched = EPOLLIN;
        client.fd = std::move(fd);
        // The map takes over the pointer, not the object, so the reference `client` stays valid.
        clients_.emplace(client.tag, std::move(owned));
        Transmission greeting = GreetingTransmission(options_.faults);
        log_.Event(client.name,
                   greeting.pieces.empty()
                       ? "connected, no greeting"
                       : "connected, greeting \"" + EscapeForLog(greeting.Bytes()) + "\"");
        Enqueue(client, std::move(greeting));
        Pump(client);
    }
}

// Out of descriptors (or memory), accept() fails at once for as long as a connection waits, so
// the listener rests a moment instead of being polled in a loop; the condition is logged when it
// starts and when it ends, not at each retry.
void ModuleServer::RestListener(std::size_t listenerIndex, int error) {
    Listener& listener = listeners_[listenerIndex];
    // An interest of 0 stops the readiness events but leaves the listener registered, so
    // WakeListener only has to modify it.
    Control(epoll_.get(), EPOLL_CTL_MOD, listener.fd.get(), 0, FirstListenerTag + listenerIndex);
    listener.resting = true;
    timers_.push({Clock::now() + AcceptRetry, FirstListenerTag + listenerIndex});
    // One flag serves all listeners: the first failure sets it, and the next connection accepted
    // on whichever listener clears it.
    if (!acceptFailing_) {
        acceptFailing_ = true;
        log_.Notice(std::string("accept failed: ") + std::strerror(error) + "; retrying every " +
                    std::to_string(AcceptRetry.count()) + " ms");
    }
}

void ModuleServer::WakeListener(std::size_t listenerIndex) {
    Listener& listener = listeners_[listenerIndex];
    if (listener.resting) {
        listener.resting = false;
        Control(epoll_.get(), EPOLL_CTL_MOD, listener.fd.get(), EPOLLIN,
                FirstListenerTag + listenerIndex);
    }
}

void ModuleServer::OnClientEvent(Client& client, std::uint32_t events) {
    if (!client.fd) {
        return;
    }
    // A hangup or error goes to recv while the client is being read, so bytes still waiting are
    // taken before the end is reported.
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && Reading(client)) {
        Receive(client);
    } else if (events & (EPOLLHUP | EPOLLERR)) {
        // Not reading, so nothing else will notice that the connection is gone.
        const int error = PendingSocketError(client.fd.get());
        Close(client, error != 0 ? std::string("connection failed: ") + std::strerror(error)
                                 : "disconnected by the client");
        return;
    }
    if (client.fd && (events & EPOLLOUT)) {
        client.sendBlocked = false;
    }
    if (client.fd) {
        Pump(client);
    }
}

// At OutputBound reading stops, the kernel's buffer fills and a client that does not take its
// replies is slowed down. unread must be empty because Consume overwrites it, and bytes received
// meanwhile would replace those still waiting.
bool ModuleServer::Reading(const Client& client) const {
    return !client.clientDone && client.unread.empty() && client.outbox.Bytes() < OutputBound;
}

void ModuleServer::Receive(Client& client) {
    const ssize_t received = recv(client.fd.get(), receiveBuffer_.data(), receiveBuffer_.size(), 0);
    if (received == 0) {
        // No close here: Pump does it once the outbox is empty.
        client.clientDone = true;
        return;
    }
    if (received < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Close(client, std::string("connection failed: ") + std::strerror(errno));
        }
        return;
    }
    // The view lies in a buffer shared by all clients, so Consume copies whatever it leaves over.
    Consume(client, {receiveBuffer_.data(), std::size_t(received)});
}

// Answers the requests these bytes complete until the outbox is full; the rest waits in
// client.unread for the outbox to drain.
void ModuleServer::Consume(Client& client, std::string_view bytes) {
    while (!bytes.empty() && client.outbox.Bytes() < OutputBound) {
        // The loop relies on Take moving `bytes` past what it used.
        const auto request = client.gatherer.Take(bytes);
        if (!request) {
            break;
        }
        if (client.answering) {
            Answer(client, *request);
        } else {
            log_.Unanswered(client.name, *request, "(ignored: connection ending)");
        }
    }
    // Tested after the loop, so requests completed before the overlong one were already answered;
    // replies still queued are dropped with the connection.
    if (client.gatherer.Overflowed()) {
        Close(client, "closed: request past " + std::to_string(RequestGatherer::MaxRequestBytes) +
                          " bytes without NUL");
        return;
    }
    client.unread.assign(bytes);
}

void ModuleServer::Answer(Client& client, const std::string& request) {
    const FaultSwitches& faults = options_.faults;
    std::string reply;
    // In the other modes the module never sees the request.
    if (faults.answerMode == AnswerMode::Reply) {
        reply = client.module->Answer(request);
    }
    Transmission transmission = ReplyTransmission(reply, faults);
    switch (faults.answerMode) {
    case AnswerMode::Reply:
        log_.Exchange(client.name, request, transmission);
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
    // Queued in every mode, since the transmission also carries what is to happen after sending.
    Enqueue(client, std::move(transmission));
}

void ModuleServer::Enqueue(Client& client, Transmission transmission) {
    // After an idle spell the first piece leaves at once; with pieces still queued, the running
    // delay holds.
    if (client.outbox.Empty() && options_.faults.segmentDelayMs > 0) {
        client.nextSend = Clock::now();
    }
    for (auto& piece : transmission.pieces) {
        if (options_.faults.segmentSize == 0) {
            client.outbox.Append(piece);
        } else {
            client.outbox.AddPiece(std::move(piece));
        }
    }
    // What was queued earlier still leaves, as Pump acts on `after` only once the outbox is empty.
    if (transmission.after != AfterSending::KeepOpen) {
        client.after = transmission.after;
        client.answering = false;
    }
}

// Sends what is due, answers the requests that waited for room in the outbox, ends the
// connection once nothing more is owed, and keeps the epoll interest in step.
void ModuleServer::Pump(Client& client) {
    // Each turn sends, then answers waiting requests if that made room. It ends when nothing waits
    // or the outbox is at its bound again.
    for (;;) {
        Send(client);
        if (!client.fd) {
            return;
        }
        if (client.unread.empty() || client.outbox.Bytes() >= OutputBound) {
            break;
        }
        // Moved out first because Consume assigns the remainder to client.unread, which must not
        // be the text it is still viewing.
        const std::string unread = std::exchange(client.unread, {});
        Consume(client, unread);
        if (!client.fd) {
            return;
        }
    }
    if (client.outbox.Empty()) {
        if (client.after == AfterSending::Reset) {
            Reset(client, "reset by the module");
            return;
        }
        if (client.after == AfterSending::Close) {
            // Half-close and keep reading until the client closes too: a full close with the
            // client's request still unread would turn into a reset.
            shutdown(client.fd.get(), SHUT_WR);
            // Cleared so that the half-close happens once; `answering` stays false, so later
            // requests are only logged.
            client.after = AfterSending::KeepOpen;
            log_.Event(client.name, "closed by the module");
        }
        if (client.clientDone) {
            Close(client, "disconnected by the client");
            return;
        }
    }
    Watch(client);
}

void ModuleServer::Send(Client& client) {
    const bool paced = options_.faults.segmentDelayMs > 0;
    while (!client.outbox.Empty() && !client.sendBlocked) {
        if (paced) {
            const auto now = Clock::now();
            if (now < client.nextSend) {
                // Pump may run many times before nextSend; without this test each run would push
                // another timer for the same moment.
                if (client.timerDue != client.nextSend) {
                    client.timerDue = client.nextSend;
                    timers_.push({client.nextSend, client.tag});
                }
                return;
            }
        }
        const std::string_view piece = client.outbox.Front();
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error here instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = send(client.fd.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                client.sendBlocked = true;
            } else if (errno != EINTR) {
                Close(client, std::string("send failed: ") + std::strerror(errno));
            }
            return;
        }
        if (client.outbox.Sent(std::size_t(sent)) && paced) {
            // Counted from now, not from the planned time, so a late piece does not bring the next
            // one closer: with a 20 ms delay, a piece due at 100 but sent at 105 puts the next at
            // 125.
            client.nextSend =
                Clock::now() + std::chrono::milliseconds(options_.faults.segmentDelayMs);
        }
    }
}

void ModuleServer::Watch(Client& client) {
    // epoll repeats a condition at each wait while it lasts. Watching input that is not being
    // read, or the writability of an unblocked socket, would keep the loop spinning.
    const std::uint32_t wanted =
        (Reading(client) ? EPOLLIN : 0u) | (client.sendBlocked ? EPOLLOUT : 0u);
    if (wanted != client.watched) {
        Control(epoll_.get(), EPOLL_CTL_MOD, client.fd.get(), wanted, client.tag);
        client.watched = wanted;
    }
}

void ModuleServer::Close(Client& client, const std::string& why) {
    // Closing the socket also takes it out of epoll, and whatever the outbox still holds is not
    // sent.
    client.fd.reset();
    closed_.push_back(client.tag);
    log_.Event(client.name, why);
}

void ModuleServer::Reset(Client& client, const std::string& why) {
    // Lingering for zero seconds makes the close send a TCP reset and discard unsent data instead
    // of ending the stream in order.
    const linger abort{1, 0};
    setsockopt(client.fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close(client, why);
}

} // namespace quenlo::sim
