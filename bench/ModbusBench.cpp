// quenlo-modbus's cached reads (FC04, 2 registers) against a minimal libmodbus server serving a
// fixed map with no module behind it (this program started with --floor-server), at 1 and 50
// connections: the gateway answers from its latest sample, so it should serve at least 0.9 times
// the floor's reads per second with a p99 at most 1.25 times the floor's; and at least 1.8 times
// the reads of pymodbus's asyncio server. All run on loopback as child processes; libmodbus's
// client reads in rounds that alternate between the gateway and its peer, one thread per
// connection, and only the ratios are reported as goals.

#include "ChildProcess.h"
#include "FileDescriptor.h"
#include "GatewayProcess.h"
#include "LoopbackSocket.h"
#include "ProcessStats.h"
#include "RunBenchmarks.h"
#include "SimulatorFleet.h"
#include "SimulatorProcess.h"

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* FloorOption = "--floor-server";
constexpr int Rounds = 9;
constexpr int ReadsPerRound = 3000; // shared out between the connections
constexpr int MinReadsEach = 400;

// The floor: libmodbus's own server loop (select over the listener and the clients, one
// receive and one reply per request) on a fixed map. Prints "listening on PORT", then serves
// until killed.
[[noreturn]] void ServeFloor() {
    modbus_t* context = modbus_new_tcp("127.0.0.1", 0);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 0, 10);
    map->tab_input_registers[0] = 0xFDF3;
    map->tab_input_registers[1] = 1;
    const int listener = modbus_tcp_listen(context, 128);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (listener < 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        std::exit(1);
    std::printf("listening on %u\n", unsigned(ntohs(bound.sin_port)));
    std::fflush(stdout);
    fd_set clients;
    FD_ZERO(&clients);
    FD_SET(listener, &clients);
    int highest = listener;
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set ready = clients;
        if (select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0)
            continue;
        for (int fd = 0; fd <= highest; ++fd) {
            if (!FD_ISSET(fd, &ready))
                continue;
            if (fd == listener) {
                const int client = accept(listener, nullptr, nullptr);
                if (client >= 0 && client < FD_SETSIZE) {
                    FD_SET(client, &clients);
                    highest = std::max(highest, client);
                }
                continue;
            }
            modbus_set_socket(context, fd);
            const int got = modbus_receive(context, query);
            if (got > 0) {
                modbus_reply(context, query, got, map);
            } else if (got < 0) {
                close(fd);
                FD_CLR(fd, &clients);
            }
        }
    }
}

std::string SelfPath() {
    char path[4096];
    const ssize_t got = readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, got > 0 ? std::size_t(got) : 0);
}

// A peer server as a child process that prints "listening on PORT" once it serves.
class PeerProcess {
public:
    PeerProcess(const std::string& program, const std::vector<std::string>& args)
        : process_(program, args) {
        const auto line = process_.WaitForOutputLine(
            [](const std::string& text) { return text.starts_with("listening on "); }, 5000ms);
        if (!line)
            throw std::runtime_error(program + " did not start: " + process_.Errors());
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(13)));
    }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return process_.Pid(); }

private:
    ChildProcess process_;
    std::uint16_t port_ = 0;
};

PeerProcess LibmodbusFloor() {
    return PeerProcess(SelfPath(), {FloorOption});
}

PeerProcess PymodbusServer() {
    return PeerProcess("/usr/bin/python3", {QUENLO_PYMODBUS_SERVER, std::to_string(FreePort())});
}

// libmodbus's clients, one per connection, kept across rounds.
class Clients {
public:
    Clients(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            modbus_t* context = modbus_new_tcp("127.0.0.1", port);
            modbus_set_slave(context, 1);
            modbus_set_response_timeout(context, 5, 0);
            if (modbus_connect(context) != 0)
                throw std::runtime_error("cannot connect a client");
            contexts_.push_back(context);
        }
    }
    ~Clients() {
        for (modbus_t* context : contexts_) {
            modbus_close(context);
            modbus_free(context);
        }
    }
    // One round: every client reads its share back to back on its own thread, at least
    // MinReadsEach, so that the threads' start and the last one's end do not make the round. The
    // round's reads per second; each read's time is added to `times` (microseconds).
    double Round(std::vector<double>& times) {
        const int each = std::max(ReadsPerRound / static_cast<int>(contexts_.size()), MinReadsEach);
        std::vector<std::vector<double>> perClient(contexts_.size());
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < contexts_.size(); ++i) {
            threads.emplace_back([this, i, each, &perClient] {
                std::uint16_t words[2];
                perClient[i].reserve(static_cast<std::size_t>(each));
                for (int n = 0; n < each; ++n) {
                    const auto sent = Clock::now();
                    if (modbus_read_input_registers(contexts_[i], 0, 2, words) != 2)
                        throw std::runtime_error("a read failed");
                    perClient[i].push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (const auto& client : perClient)
            times.insert(times.end(), client.begin(), client.end());
        return each * static_cast<double>(contexts_.size()) / seconds;
    }

private:
    std::vector<modbus_t*> contexts_;
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    const auto at =
        values.begin() + static_cast<std::ptrdiff_t>(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double Median(std::vector<double> values) {
    return Percentile(std::move(values), 0.5);
}

struct Measures {
    std::vector<double> rates;
    std::vector<double> p99s;
    long cpuTicks = 0; // the server's, over every round
    double reads = 0;
};

// The server's CPU per read it answered, in microseconds.
double CpuMicrosecondsPerRead(const Measures& measures) {
    return double(measures.cpuTicks) * 1e6 / double(sysconf(_SC_CLK_TCK)) / measures.reads;
}

enum class Compared { Rate, P99 };

// Rounds alternate between the gateway and its peer; a round's p99 is its own, and the median
// over the rounds is kept, so that a round disturbed by the rest of the machine does not decide.
void CachedReads(benchmark::State& state, const PeerProcess& floor, Compared compared,
                 double goal) {
    const int connections = static_cast<int>(state.range(0));
    SimulatorProcess module(1, {"--quiet"});
    GatewayProcess gateway({"--every", "0.5", "127.0.0.1:" + std::to_string(module.Port())});
    Clients gatewayClients(gateway.Port(), connections);
    Clients floorClients(floor.Port(), connections);
    // The gateway's first sample, so that its reads are answered, not refused.
    for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
        std::uint16_t words[2];
        modbus_t* probe = modbus_new_tcp("127.0.0.1", gateway.Port());
        modbus_set_slave(probe, 1);
        const bool answered =
            modbus_connect(probe) == 0 && modbus_read_input_registers(probe, 0, 2, words) == 2;
        modbus_close(probe);
        modbus_free(probe);
        if (answered)
            break;
        std::this_thread::sleep_for(50ms);
    }
    Measures gatewayMeasures;
    Measures floorMeasures;
    for (auto _ : state) {
        for (int round = 0; round < Rounds; ++round) {
            struct Side {
                Clients* clients;
                Measures* measures;
                pid_t server;
            };
            std::array<Side, 2> order{{{&gatewayClients, &gatewayMeasures, gateway.Process().Pid()},
                                       {&floorClients, &floorMeasures, floor.Pid()}}};
            if (round % 2 == 1)
                std::swap(order[0], order[1]); // neither always on a warm or a cold machine
            for (const auto& [clients, measures, server] : order) {
                std::vector<double> times;
                const long ticks = CpuTicks(server);
                measures->rates.push_back(clients->Round(times));
                measures->cpuTicks += CpuTicks(server) - ticks;
                measures->reads += double(times.size());
                measures->p99s.push_back(Percentile(times, 0.99));
            }
        }
    }
    const double gatewayRate = Median(gatewayMeasures.rates);
    const double floorRate = Median(floorMeasures.rates);
    const double gatewayP99 = Median(gatewayMeasures.p99s);
    const double floorP99 = Median(floorMeasures.p99s);
    state.counters["gateway_reads_per_s"] = gatewayRate;
    state.counters["peer_reads_per_s"] = floorRate;
    state.counters["gateway_p99_us"] = gatewayP99;
    state.counters["peer_p99_us"] = floorP99;
    // Where the rate is the client's (its threads on a loaded machine), the servers' own cost
    // still shows here.
    state.counters["gateway_cpu_us_per_read"] = CpuMicrosecondsPerRead(gatewayMeasures);
    state.counters["peer_cpu_us_per_read"] = CpuMicrosecondsPerRead(floorMeasures);
    const bool rate = compared == Compared::Rate;
    state.counters["ratio"] = rate ? gatewayRate / floorRate : gatewayP99 / floorP99;
    state.counters[rate ? "goal_min" : "goal_max"] = goal;
}

// One exchange with the module on a connection of the benchmark's own: the request with its NUL,
// then the reply line.
class ModuleConnection {
public:
    explicit ModuleConnection(std::uint16_t port)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = LoopbackAddress(port);
        const int on = 1;
        setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the module");
        Line(); // the greeting
    }
    void Exchange(const char* request) {
        const std::string bytes = std::string(request) + '\0';
        if (send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
            throw std::runtime_error("the module took no request");
        Line();
    }

private:
    void Line() {
        for (char c = 0; c != '\n';) {
            if (recv(fd_.get(), &c, 1, 0) != 1)
                throw std::runtime_error("the module closed");
        }
    }
    FileDescriptor fd_;
};

// A confirmed write is the switch and the read-back, two exchanges with the module: the gateway
// should add at most 0.2 ms to them. Writes alternate on and off, the switch gap 0; each round
// times one write through the gateway and, beside it, the same two exchanges made directly.
void BM_ModbusConfirmedWriteOverItsTwoExchanges(benchmark::State& state) {
    SimulatorProcess module(1, {"--quiet"});
    GatewayProcess gateway({"--every", "60", "--commands", "--switch-gap", "0",
                            "127.0.0.1:" + std::to_string(module.Port())});
    ModuleConnection direct(module.Port());
    modbus_t* client = modbus_new_tcp("127.0.0.1", gateway.Port());
    modbus_set_slave(client, 1);
    modbus_set_response_timeout(client, 5, 0);
    if (modbus_connect(client) != 0)
        throw std::runtime_error("cannot connect to the gateway");
    std::vector<double> writes;
    std::vector<double> exchanges;
    bool on = false;
    const auto time = [](const std::function<void()>& action) {
        const auto start = Clock::now();
        action();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        on = !on;
        writes.push_back(time([&] {
            if (modbus_write_bit(client, 0, on ? 1 : 0) != 1)
                throw std::runtime_error(std::string("a write failed: ") + modbus_strerror(errno));
        }));
        exchanges.push_back(time([&] {
            direct.Exchange(on ? "OUT4=1" : "OUT4=0");
            direct.Exchange("OUT4=?");
        }));
    }
    modbus_close(client);
    modbus_free(client);
    const double write = Median(writes);
    const double twoExchanges = Median(exchanges);
    state.counters["write_us"] = write;
    state.counters["two_exchanges_us"] = twoExchanges;
    // Milliseconds the gateway adds, held against its 0.2 ms.
    state.counters["ratio"] = (write - twoExchanges) / 1000;
    state.counters["goal_max"] = 0.2;
}

BENCHMARK(BM_ModbusConfirmedWriteOverItsTwoExchanges)
    ->Iterations(400)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Units 1..247 of each port, the last port holding the rest.
int UnitsOnPort(std::size_t port, int modules) {
    return std::min(247, modules - static_cast<int>(port) * 247);
}

// Reads every unit's status word (register 5) until each reads 0, fresh: every module connected
// and sampled. False past the deadline.
bool EveryUnitFresh(const std::vector<std::uint16_t>& ports, int modules,
                    Clock::time_point deadline) {
    for (std::size_t port = 0; port < ports.size(); ++port) {
        modbus_t* client = modbus_new_tcp("127.0.0.1", ports[port]);
        modbus_set_response_timeout(client, 5, 0);
        if (modbus_connect(client) != 0) {
            modbus_free(client);
            return false;
        }
        for (int unit = 1; unit <= UnitsOnPort(port, modules);) {
            std::uint16_t status = 1;
            modbus_set_slave(client, unit);
            if (modbus_read_input_registers(client, 5, 1, &status) == 1 && status == 0)
                ++unit;
            else if (Clock::now() > deadline)
                break;
            else
                std::this_thread::sleep_for(50ms);
        }
        modbus_close(client);
        modbus_free(client);
        if (Clock::now() > deadline)
            return false;
    }
    return true;
}

// 10,000 simulated modules (as many simulator processes as the descriptor limit needs) behind
// one gateway on 41 ports (247 units each), sampled every second, with 100 clients polling units
// across the ports: the gateway's CPU and resident memory over a second window are held against
// the first one's, so that nothing grows with time.
void BM_ModbusSiteOfManyModulesStaysFlat(benchmark::State& state) {
    constexpr int Modules = 10000;
    constexpr int Pollers = 100;
    constexpr auto Window = 5s;
    const SimulatorFleet modules(Modules);
    // The extra listen ports, held while they are picked so that no two are the same.
    std::vector<std::uint16_t> ports{0};
    std::vector<FileDescriptor> held;
    for (int i = 247; i < Modules; i += 247) {
        const LoopbackSocket socket = BindLoopback("ModbusBench", NotListening);
        held.emplace_back(socket.fd);
        ports.push_back(socket.port);
    }
    held.clear();
    std::string text;
    for (int i = 0; i < Modules; ++i) {
        const int unit = i % 247 + 1;
        const std::size_t port = static_cast<std::size_t>(i / 247);
        text += "m" + std::to_string(i) +
                " = 127.0.0.1:" + std::to_string(modules.Ports()[static_cast<std::size_t>(i)]) +
                " unit=" + std::to_string(unit) +
                (port == 0 ? "" : "@" + std::to_string(ports[port])) + "\n";
    }
    const std::string path = "/tmp/quenlo-modbus-bench-" + std::to_string(getpid());
    std::ofstream(path) << text;
    GatewayProcess gateway({"--every", "1", "--targets", path});
    ports[0] = gateway.Port();
    if (!EveryUnitFresh(ports, Modules, Clock::now() + 120s)) {
        std::remove(path.c_str());
        state.SkipWithError("not every module was sampled within 120 s");
        return;
    }
    std::atomic<bool> polling{true};
    std::atomic<long> reads{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < Pollers; ++i) {
        pollers.emplace_back([&, i] {
            const std::size_t port = static_cast<std::size_t>(i) % ports.size();
            modbus_t* client = modbus_new_tcp("127.0.0.1", ports[port]);
            modbus_set_response_timeout(client, 5, 0);
            if (modbus_connect(client) != 0) {
                modbus_free(client);
                return;
            }
            std::uint16_t words[10];
            for (int n = 0; polling; ++n) {
                modbus_set_slave(client, (i * 7 + n) % UnitsOnPort(port, Modules) + 1);
                modbus_read_input_registers(client, 4, 6, words); // status words: always answer
                ++reads;
                std::this_thread::sleep_for(10ms); // a SCADA's poll, 100 clients at 100 Hz
            }
            modbus_close(client);
            modbus_free(client);
        });
    }
    const pid_t pid = gateway.Process().Pid();
    const auto window = [&] {
        const long ticks = CpuTicks(pid);
        std::this_thread::sleep_for(Window);
        return std::pair{double(CpuTicks(pid) - ticks) / double(sysconf(_SC_CLK_TCK)),
                         double(ResidentKiB(pid))};
    };
    for (auto _ : state) {
        std::this_thread::sleep_for(1s); // the pollers connected
        const auto [firstCpu, firstResident] = window();
        const auto [secondCpu, secondResident] = window();
        state.counters["modules"] = Modules;
        state.counters["ports"] = double(ports.size());
        state.counters["first_cpu_s"] = firstCpu;
        state.counters["second_cpu_s"] = secondCpu;
        state.counters["first_rss_kib"] = firstResident;
        state.counters["second_rss_kib"] = secondResident;
        state.counters["resident_ratio"] = secondResident / firstResident;
        state.counters["ratio"] = secondCpu / firstCpu;
        state.counters["goal_max"] = 1.25;
    }
    polling = false;
    for (auto& poller : pollers)
        poller.join();
    state.counters["reads"] = double(reads);
    std::remove(path.c_str());
}

BENCHMARK(BM_ModbusSiteOfManyModulesStaysFlat)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Each comparison once on one connection and once on fifty, a single long run apiece.
void OverOneAndFiftyConnections(benchmark::internal::Benchmark* run) {
    run->Arg(1)
        ->Arg(50)
        ->ArgName("connections")
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void BM_ModbusCachedReadRateAgainstLibmodbus(benchmark::State& state) {
    CachedReads(state, LibmodbusFloor(), Compared::Rate, 0.9);
}
void BM_ModbusCachedReadP99AgainstLibmodbus(benchmark::State& state) {
    CachedReads(state, LibmodbusFloor(), Compared::P99, 1.25);
}
void BM_ModbusCachedReadRateAgainstPymodbus(benchmark::State& state) {
    CachedReads(state, PymodbusServer(), Compared::Rate, 1.8);
}

BENCHMARK(BM_ModbusCachedReadRateAgainstLibmodbus)->Apply(OverOneAndFiftyConnections);
BENCHMARK(BM_ModbusCachedReadP99AgainstLibmodbus)->Apply(OverOneAndFiftyConnections);
BENCHMARK(BM_ModbusCachedReadRateAgainstPymodbus)->Apply(OverOneAndFiftyConnections);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == FloorOption)
        ServeFloor();
    return RunBenchmarks(argc, argv);
}
