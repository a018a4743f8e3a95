/*
 * Runs a small module server on one thread, with a single poll loop for the stop pipe, the
 * listener and all clients. Received bytes are collected per client and cut into requests at each
 * NUL, then Answer chooses the reply from the state the test has set. The reply texts are shared
 * with the test's thread under the mutex, while flags and counters are atomics. The destructor
 * wakes the loop through the pipe and joins the thread.
 */
#include "FixedModule.h"

#include "LoopbackSocket.h"
#include "ModuleWords.h"

#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

FixedModule::FixedModule(std::string temperature) : temperature_(std::move(temperature)) {
    const LoopbackSocket socket = BindLoopback("FixedModule", 64);
    listener_ = FileDescriptor(socket.fd);
    port_ = socket.port;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("FixedModule: pipe");
    stopRead_ = FileDescriptor(pipeEnds[0]);
    stopWrite_ = FileDescriptor(pipeEnds[1]);
    // Started last, because Serve uses the listener and the pipe at once.
    thread_ = std::thread([this] { Serve(); });
}

FixedModule::~FixedModule() {
    // The poll has no time-out, so this byte is what ends it. The join must finish before the
    // members Serve uses are destroyed.
    [[maybe_unused]] const auto written = write(stopWrite_.get(), "x", 1);
    thread_.join();
}

void FixedModule::SetTemperature(const std::string& reply) {
    const std::lock_guard lock(mutex_);
    temperature_ = reply;
}

void FixedModule::SetSwitchReply(const std::string& reply) {
    const std::lock_guard lock(mutex_);
    switchReply_ = reply;
}

// A set switch reply comes before the stuck relay and leaves OUT4 alone. A stuck relay falls
// through to the last line and reports the old state: with OUT4 off, Out4On is answered with
// Out4Off. Any other request also gets the current state.
std::string FixedModule::Answer(const std::string& request) {
    using namespace ModuleWords;
    const std::lock_guard lock(mutex_);
    if (request == TemperatureQuery)
        return temperature_;
    if ((request == Out4On || request == Out4Off) && !switchReply_.empty())
        return switchReply_;
    if ((request == Out4On || request == Out4Off) && !stuck_)
        out4_ = request == Out4On;
    return out4_ ? Out4On : Out4Off;
}

void FixedModule::Serve() {
    std::map<int, std::pair<FileDescriptor, std::string>> clients; // fd -> socket, bytes so far
    for (;;) {
        // Rebuilt each round: entry 0 is the stop pipe, 1 the listener, and clients start at 2. A
        // client accepted in this round is first polled in the next.
        std::vector<pollfd> fds{{stopRead_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        for (const auto& [fd, client] : clients)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents & POLLIN) {
            const int fd = accept(listener_.get(), nullptr, nullptr);
            if (fd >= 0) {
                const std::string greeting = "Module Quenlo LM335 pret\r\n";
                send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                clients.emplace(fd, std::make_pair(FileDescriptor(fd), std::string()));
            }
        }
        // Walks the polled list, not the map, so erasing a client does not disturb the loop. After
        // the erase, socket and bytes refer to nothing, hence the continue.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            auto& [socket, bytes] = clients.at(fds[i].fd);
            char buffer[1024];
            const ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                clients.erase(fds[i].fd);
                continue;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
            // One read may hold several requests or part of one: from "OUT4=1\0OUT" the first is
            // answered and "OUT" waits for more bytes.
            for (std::size_t end; (end = bytes.find('\0')) != std::string::npos;) {
                const std::string request = bytes.substr(0, end);
                bytes.erase(0, end + 1);
                // Counted before the mute check, so a test can wait for a request that gets no
                // answer.
                ++requests_;
                if (request == ModuleWords::Out4On || request == ModuleWords::Out4Off)
                    ++switches_;
                if (mute_)
                    continue;
                const std::string reply = Answer(request) + "\r\n";
                // MSG_NOSIGNAL keeps a client that has already gone from ending the test process
                // with SIGPIPE.
                send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
    }
}
