// The simulated module under load, against a minimal one-thread epoll line server started in the
// same run (it greets, then answers each NUL-ended request with one fixed line): the simulator
// should serve as many exchanges per second as that baseline, and its slowest replies should be
// no slower. Both run on loopback as child processes (the baseline is this program started with
// --minimal-line-server N), so that both pay the same switches between processes; rounds
// alternate between the two so that the machine's noise falls on both alike, and only the ratios
// are reported as goals.

#include "FileDescriptor.h"
#include "LoopbackSocket.h"
#include "SimulatorProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char Request[] = "Temp=?"; // sent with its NUL
constexpr int EventsPerWait = 256;

void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

constexpr const char* MinimalServerOption = "--minimal-line-server";
constexpr const char* ListeningPrefix = "listening on 127.0.0.1:";
constexpr const char* ReadyLine = "ready";

// The baseline: one thread, one epoll set, one listener per port, no state per client beyond
// its socket. Replies are small and each client waits for its reply before the next request, so
// a send never meets a full buffer. Prints its ports and "ready" as the simulator does.
class MinimalLineServer {
public:
    explicit MinimalLineServer(int listeners) : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        for (int i = 0; i < listeners; ++i) {
            const LoopbackSocket bound =
                BindLoopback("MinimalLineServer", SOMAXCONN, SOCK_NONBLOCK | SOCK_CLOEXEC);
            listeners_.emplace_back(bound.fd);
            ports_.push_back(bound.port);
            Watch(bound.fd, ListenerKind);
            std::printf("%s%u\n", ListeningPrefix, unsigned(bound.port));
        }
        std::printf("%s\n", ReadyLine);
        std::fflush(stdout);
    }

    // Serves until killed: the benchmark ends it with its process.
    [[noreturn]] void Serve();

private:
    static constexpr std::uint64_t ListenerKind = 1;
    static constexpr std::uint64_t ClientKind = 2;

    void Watch(int fd, std::uint64_t kind) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kind << 32 | std::uint32_t(fd);
        epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
    }

    FileDescriptor epoll_;
    std::vector<FileDescriptor> listeners_;
    std::vector<std::uint16_t> ports_;
};

void MinimalLineServer::Serve() {
    static constexpr char Greeting[] = "Module Quenlo LM335 pret\r\n";
    static constexpr char Reply[] = "25.0\r\n";
    std::unordered_map<int, FileDescriptor> clients;
    std::string replies;
    char buffer[65536];
    epoll_event events[EventsPerWait];
    for (;;) {
        // Waits without limit: it only answers its clients, and ends when killed.
        const int ready = epoll_wait(epoll_.get(), events, EventsPerWait, -1);
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t kind = events[i].data.u64 >> 32;
            const int fd = int(events[i].data.u64 & 0xFFFFFFFF);
            if (kind == ListenerKind) {
                for (int client;
                     (client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    NoDelay(client);
                    send(client, Greeting, sizeof Greeting - 1, MSG_NOSIGNAL);
                    clients.emplace(client, FileDescriptor(client));
                    Watch(client, ClientKind);
                }
                continue;
            }
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    clients.erase(fd);
                }
                continue;
            }
            replies.clear();
            for (ssize_t at = 0; at < got; ++at) {
                if (buffer[at] == '\0') {
                    replies += Reply;
                }
            }
            if (!replies.empty()) {
                send(fd, replies.data(), replies.size(), MSG_NOSIGNAL);
            }
        }
    }
}

// The baseline started as a child process, listening on ports the system picks.
class MinimalServerProcess {
public:
    explicit MinimalServerProcess(int listeners)
        : process_("/proc/self/exe", {MinimalServerOption, std::to_string(listeners)}) {
        if (!process_.WaitForOutputLine([](const std::string& line) { return line == ReadyLine; },
                                        SimulatorProcess::StartTimeout)) {
            throw std::runtime_error("the minimal server did not start: " + process_.Errors());
        }
        std::istringstream output(process_.Output());
        for (std::string line; std::getline(output, line) && line != ReadyLine;) {
            ports_.push_back(
                std::uint16_t(std::stoi(line.substr(std::string(ListeningPrefix).size()))));
        }
    }

    const std::vector<std::uint16_t>& Ports() const { return ports_; }

private:
    ChildProcess process_;
    std::vector<std::uint16_t> ports_;
};

// A connected client past its greeting, non-blocking from then on.
FileDescriptor ConnectPastGreeting(std::uint16_t port) {
    FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = LoopbackAddress(port);
    // A connect to a listening loopback port completes at once, so it needs no time-out.
    if (!fd ||
        connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    NoDelay(fd.get());
    const timeval greetingWait{2, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &greetingWait, sizeof greetingWait);
    std::string greeting;
    while (greeting.find('\n') == std::string::npos) {
        char buffer[256];
        const ssize_t got = recv(fd.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            throw std::runtime_error("no greeting from port " + std::to_string(port));
        }
        greeting.append(buffer, std::size_t(got));
    }
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

// Clients spread over the ports in turn, registered in a fresh epoll set under their index.
struct ClientSet {
    FileDescriptor epoll{epoll_create1(EPOLL_CLOEXEC)};
    std::vector<FileDescriptor> sockets;

    ClientSet(const std::vector<std::uint16_t>& ports, int count) {
        for (int i = 0; i < count; ++i) {
            sockets.push_back(ConnectPastGreeting(ports[std::size_t(i) % ports.size()]));
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = std::uint64_t(i);
            epoll_ctl(epoll.get(), EPOLL_CTL_ADD, sockets.back().get(), &event);
        }
    }

    void SendRequest(std::size_t client) {
        send(sockets[client].get(), Request, sizeof Request, MSG_NOSIGNAL);
    }
    // Reads what the client has; true when it holds the end of a reply line.
    bool ReplyEnded(std::size_t client) {
        char buffer[4096];
        const ssize_t got = recv(sockets[client].get(), buffer, sizeof buffer, 0);
        return got > 0 && std::memchr(buffer, '\n', std::size_t(got)) != nullptr;
    }
};

// Every client keeps one request in flight for `window`; exchanges per second.
double ExchangesPerSecond(const std::vector<std::uint16_t>& ports, int clientCount,
                          std::chrono::milliseconds window) {
    ClientSet clients(ports, clientCount);
    for (std::size_t i = 0; i < clients.sockets.size(); ++i) {
        clients.SendRequest(i);
    }
    std::int64_t exchanges = 0;
    const auto start = Clock::now();
    const auto end = start + window;
    epoll_event events[EventsPerWait];
    while (Clock::now() < end) {
        const int ready = epoll_wait(clients.epoll.get(), events, EventsPerWait, 100);
        for (int i = 0; i < ready; ++i) {
            const auto client = std::size_t(events[i].data.u64);
            if (clients.ReplyEnded(client)) {
                ++exchanges;
                clients.SendRequest(client);
            }
        }
    }
    return double(exchanges) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Each client sends one request a second, the clients spread evenly over the second, for
// `window`; the reply times in microseconds. A client still waiting when its turn comes again
// skips that turn.
std::vector<double> ReplyMicroseconds(const std::vector<std::uint16_t>& ports, int clientCount,
                                      std::chrono::milliseconds window) {
    ClientSet clients(ports, clientCount);
    std::vector<Clock::time_point> sentAt(clients.sockets.size());
    std::vector<bool> waiting(clients.sockets.size(), false);
    std::vector<double> replies;
    const auto start = Clock::now() + 10ms;
    const auto end = start + window;
    const auto spacing = std::chrono::duration_cast<Clock::duration>(1s) / clientCount;
    std::int64_t turn = 0;
    epoll_event events[EventsPerWait];
    // Past the last turn, replies still on the way get a bounded time to arrive.
    for (auto now = Clock::now(); now < end + 1s; now = Clock::now()) {
        const auto nextTurn = start + turn * spacing;
        if (nextTurn >= end && std::none_of(waiting.begin(), waiting.end(), std::identity{})) {
            break;
        }
        const auto untilTurn = std::chrono::ceil<std::chrono::milliseconds>(nextTurn - now);
        const int timeoutMs =
            nextTurn >= end ? 10 : int(std::max<std::int64_t>(0, untilTurn.count()));
        const int ready = epoll_wait(clients.epoll.get(), events, EventsPerWait, timeoutMs);
        now = Clock::now();
        for (int i = 0; i < ready; ++i) {
            const auto client = std::size_t(events[i].data.u64);
            if (clients.ReplyEnded(client) && waiting[client]) {
                waiting[client] = false;
                replies.push_back(
                    std::chrono::duration<double, std::micro>(now - sentAt[client]).count());
            }
        }
        for (; start + turn * spacing <= now && start + turn * spacing < end; ++turn) {
            const auto client = std::size_t(turn % clientCount);
            if (!waiting[client]) {
                clients.SendRequest(client);
                sentAt[client] = Clock::now();
                waiting[client] = true;
            }
        }
    }
    return replies;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(std::ceil(fraction * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Both servers need a descriptor per client, and the simulator one per module too; the
// simulator inherits our limit.
void AllowDescriptors(rlim_t needed) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = std::min(needed, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

constexpr int ThroughputClients = 100;
constexpr int ThroughputRounds = 3;
constexpr auto ThroughputWindow = 1000ms;

void BM_SimulatorExchangesPerSecondAt100Clients(benchmark::State& state) {
    SimulatorProcess simulator(1, {"--quiet"});
    MinimalServerProcess minimal(1);
    double simulatorRate = 0;
    double minimalRate = 0;
    for (auto _ : state) {
        for (int round = 0; round < ThroughputRounds; ++round) {
            simulatorRate +=
                ExchangesPerSecond(simulator.Ports(), ThroughputClients, ThroughputWindow);
            minimalRate += ExchangesPerSecond(minimal.Ports(), ThroughputClients, ThroughputWindow);
        }
    }
    simulatorRate /= ThroughputRounds;
    minimalRate /= ThroughputRounds;
    state.counters["simulator_per_s"] = simulatorRate;
    state.counters["minimal_per_s"] = minimalRate;
    state.counters["ratio"] = simulatorRate / minimalRate;
    state.counters["goal_min"] = 1.0;
}

constexpr int LatencyClients = 1000;
constexpr int LatencyRounds = 5;
constexpr auto LatencyWindow = 1500ms;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The p99 of each round, and its median over the rounds: a round disturbed by the rest of the
// machine moves it little.
void BM_SimulatorP99ReplyTimeAt1000Clients(benchmark::State& state) {
    AllowDescriptors(4 * LatencyClients + 100);
    SimulatorProcess simulator(LatencyClients, {"--quiet"});
    MinimalServerProcess minimal(LatencyClients);
    std::vector<double> simulatorP99s;
    std::vector<double> minimalP99s;
    std::vector<double> simulatorTimes;
    std::vector<double> minimalTimes;
    for (auto _ : state) {
        for (int round = 0; round < LatencyRounds; ++round) {
            for (const auto& [ports, p99s, times] :
                 {std::tuple{&simulator.Ports(), &simulatorP99s, &simulatorTimes},
                  std::tuple{&minimal.Ports(), &minimalP99s, &minimalTimes}}) {
                const auto measured = ReplyMicroseconds(*ports, LatencyClients, LatencyWindow);
                p99s->push_back(Percentile(measured, 0.99));
                times->insert(times->end(), measured.begin(), measured.end());
            }
        }
    }
    const double simulatorP99 = Median(simulatorP99s);
    const double minimalP99 = Median(minimalP99s);
    state.counters["simulator_p99_us"] = simulatorP99;
    state.counters["minimal_p99_us"] = minimalP99;
    state.counters["simulator_p50_us"] = Percentile(simulatorTimes, 0.5);
    state.counters["minimal_p50_us"] = Percentile(minimalTimes, 0.5);
    state.counters["replies"] = double(simulatorTimes.size() + minimalTimes.size());
    state.counters["ratio"] = simulatorP99 / minimalP99;
    state.counters["goal_max"] = 1.2;
}

BENCHMARK(BM_SimulatorExchangesPerSecondAt100Clients)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulatorP99ReplyTimeAt1000Clients)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == MinimalServerOption) {
        MinimalLineServer(std::stoi(argv[2])).Serve();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
