// quenlo-cli against its speed goals, each measured beside its floor in the same run, on
// loopback only. Every benchmark reports `ratio` with `goal_max`: the goal holds while ratio
// stays at or below it.
//   - watch over 10,000 simulated modules at one tick a second, with the default spread: the p99
//     lateness of each request from its module's own slot against 5 ms, with no sample lost; its
//     CPU against a bare loop that does the same exchanges in a burst on one thread (1.5 times);
//     the p99 reply round trip against the same watch with --spread 0 (0.25 times); resident
//     memory growth against 1 MiB per million samples.
//   - the watch with --spread 0: the p99 lateness from the tick against the bare loop's (1.1).
//   - one exchange of `send`, in-process, against a raw send+recv ping-pong: at most 1.05 times.
//   - `quenlo-cli temp` as a whole process against printf | socat: no more wall time.
// The three fleet runs take turns on the same simulators, one after the other.

#include "CliOptions.h"
#include "Interleaved.h"
#include "LatencyHistogram.h"
#include "LiveStatus.h"
#include "OneShotCommands.h"
#include "ProcessFigures.h"
#include "RowOutput.h"
#include "SimulatorFleet.h"
#include "SimulatorProcess.h"
#include "WatchEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quenlo::cli;
using quenlo::engine::LatencyHistogram;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WatchedModules = 10000;
constexpr int WatchTicks = 60;
// Memory is compared from this tick on, once every connection and buffer is in place.
constexpr int SettledTick = 10;
constexpr auto LatenessGoal = std::chrono::milliseconds(5);

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double Milliseconds(const LatencyHistogram& histogram, double share) {
    const auto value = histogram.Quantile(share);
    return value ? std::chrono::duration<double, std::milli>(*value).count() : 1e9;
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What one run over the fleet measured.
struct FleetMeasure {
    double latenessP99Ms = 0; // from each module's own slot (the tick, in a burst)
    double roundTripP99Ms = 0;
    double cpuSeconds = 0;
    std::size_t samples = 0;
    double growthKiBPerMillionSamples = 0;
};

// The simulated fleet every run of this program shares.
const std::vector<std::uint16_t>& FleetPorts() {
    static const SimulatorFleet fleet(WatchedModules);
    return fleet.Ports();
}

// Resident memory once the watch has settled, read on a thread of its own while the watch runs.
class SettledMemory {
public:
    explicit SettledMemory(Clock::duration after)
        : reader_([this, after] {
              std::unique_lock lock(mutex_);
              if (!stop_.wait_for(lock, after, [this] { return stopping_; }))
                  kib_ = MemoryKiB("self", "VmRSS");
          }) {}
    ~SettledMemory() { Join(); }
    std::uint64_t KiB() {
        Join();
        return kib_;
    }

private:
    void Join() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        if (reader_.joinable())
            reader_.join();
    }
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::uint64_t kib_ = 0;
    std::thread reader_;
};

// One watch of WatchTicks ticks over the fleet; spread nullopt is the default one.
FleetMeasure MeasureWatch(std::optional<double> spreadSeconds) {
    CliOptions options;
    options.command = Command::Watch;
    for (const auto port : FleetPorts())
        options.modules.push_back({"127.0.0.1", port});
    options.watch.count = WatchTicks;
    options.watch.spreadSeconds = spreadSeconds;
    // The fleet's 10,000 greetings at once take the simulators longer than the 300 ms a module
    // gets by default: the connections are not what this measures.
    options.limits.connectTimeout = std::chrono::milliseconds(5000);
    quenlo::cli::RowOutput output(std::string("/dev/null"), std::nullopt);
    LiveStatus status(STDERR_FILENO, false);
    WatchEngine engine(options, output, status, nullptr);
    const double cpuBefore = ThreadCpuSeconds();
    // The first tick comes within a second of the connections.
    SettledMemory settled(std::chrono::seconds(SettledTick + 1) + options.limits.connectTimeout);
    engine.Run(-1);
    FleetMeasure result;
    result.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
    result.latenessP99Ms = Milliseconds(engine.Lateness(), 0.99);
    result.roundTripP99Ms = Milliseconds(engine.RoundTrips(), 0.99);
    for (const auto& module : engine.Statistics())
        result.samples += module.samples;
    const double settledKiB = static_cast<double>(settled.KiB());
    const double endKiB = static_cast<double>(MemoryKiB("self", "VmRSS"));
    const double samplesSinceSettled =
        static_cast<double>(result.samples) * (WatchTicks - SettledTick) / WatchTicks;
    result.growthKiBPerMillionSamples =
        std::max(0.0, endKiB - settledKiB) / samplesSinceSettled * 1e6;
    return result;
}

// The floor of a burst: one thread, one epoll set over the fleet's connections, and at each
// tick (whole seconds of the clock, as the watch's) Temp=? sent on every connection in a row,
// then the replies read; nothing else. A module whose reply has not come by its next tick is
// skipped there, as the watch would.
FleetMeasure MeasureBareBurstLoop() {
    const auto& ports = FleetPorts();
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> sockets;
    std::vector<Clock::time_point> sentAt(ports.size());
    std::vector<bool> awaiting(ports.size(), false);
    const double cpuBefore = ThreadCpuSeconds();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(ports[i]);
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        char greeting[256];
        for (ssize_t got = 0; (got = recv(fd, greeting, sizeof greeting, 0)) > 0;) {
            if (greeting[got - 1] == '\n')
                break;
        }
        fcntl(fd, F_SETFL, O_NONBLOCK);
        epoll_event event{EPOLLIN, {}};
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        sockets.push_back(fd);
    }
    const auto sinceEpoch = std::chrono::duration_cast<Clock::duration>(
        std::chrono::system_clock::now().time_since_epoch());
    const Clock::duration every = std::chrono::seconds(1);
    const Clock::time_point first = Clock::now() + (every - sinceEpoch % every);
    LatencyHistogram lateness;
    LatencyHistogram roundTrips;
    FleetMeasure result;
    static const char request[] = "Temp=?"; // sent with its NUL
    std::vector<epoll_event> events(1024);
    for (int tick = 0; tick <= WatchTicks; ++tick) {
        const Clock::time_point tickTime = first + every * tick;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(tickTime - Clock::now());
            if (left.count() <= 0)
                break;
            const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()),
                                         static_cast<int>(left.count()));
            for (int e = 0; e < ready; ++e) {
                const auto i =
                    static_cast<std::size_t>(events[static_cast<std::size_t>(e)].data.u64);
                char reply[512];
                const ssize_t got = recv(sockets[i], reply, sizeof reply, 0);
                if (got > 0 && reply[got - 1] == '\n' && awaiting[i]) {
                    awaiting[i] = false;
                    roundTrips.Add(Clock::now() - sentAt[i]);
                    ++result.samples;
                }
            }
        }
        if (tick == WatchTicks)
            break; // the last tick's turn only gathers the replies
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (awaiting[i])
                continue;
            send(sockets[i], request, sizeof request, MSG_NOSIGNAL);
            sentAt[i] = Clock::now();
            lateness.Add(sentAt[i] - tickTime);
            awaiting[i] = true;
        }
    }
    result.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
    result.latenessP99Ms = Milliseconds(lateness, 0.99);
    result.roundTripP99Ms = Milliseconds(roundTrips, 0.99);
    for (const int fd : sockets)
        close(fd);
    close(epoll);
    return result;
}

// Each fleet run once, in this order, whichever benchmark asks first.
const FleetMeasure& SpreadWatch() {
    static const FleetMeasure measure = MeasureWatch(std::nullopt);
    return measure;
}
const FleetMeasure& BurstWatch() {
    SpreadWatch();
    static const FleetMeasure measure = MeasureWatch(0.0);
    return measure;
}
const FleetMeasure& BareBurstLoop() {
    BurstWatch();
    static const FleetMeasure measure = MeasureBareBurstLoop();
    return measure;
}

constexpr double ExpectedSamples = static_cast<double>(WatchedModules) * WatchTicks;

void BM_WatchLatenessFromOwnSlotP99At10000Modules(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(SpreadWatch());
    const FleetMeasure& watch = SpreadWatch();
    state.counters["p99_ms"] = watch.latenessP99Ms;
    state.counters["samples"] = static_cast<double>(watch.samples);
    state.counters["ratio"] =
        watch.latenessP99Ms / std::chrono::duration<double, std::milli>(LatenessGoal).count();
    state.counters["goal_max"] = 1.0;
}

void BM_WatchSamplesLostAt10000Modules(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(SpreadWatch());
    const FleetMeasure& watch = SpreadWatch();
    state.counters["lost"] = ExpectedSamples - static_cast<double>(watch.samples);
    state.counters["ratio"] =
        (ExpectedSamples - static_cast<double>(watch.samples)) / ExpectedSamples;
    state.counters["goal_max"] = 0.0;
}

void BM_WatchCpuVsBareBurstLoop(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(BareBurstLoop());
    const FleetMeasure& watch = SpreadWatch();
    const FleetMeasure& bare = BareBurstLoop();
    state.counters["watch_cpu_s"] = watch.cpuSeconds;
    state.counters["bare_cpu_s"] = bare.cpuSeconds;
    state.counters["burst_watch_cpu_s"] = BurstWatch().cpuSeconds;
    state.counters["ratio"] = watch.cpuSeconds / bare.cpuSeconds;
    state.counters["goal_max"] = 1.5;
}

void BM_WatchReplyRoundTripVsSpreadZero(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(BurstWatch());
    const FleetMeasure& spread = SpreadWatch();
    const FleetMeasure& burst = BurstWatch();
    state.counters["spread_p99_ms"] = spread.roundTripP99Ms;
    state.counters["burst_p99_ms"] = burst.roundTripP99Ms;
    state.counters["ratio"] = spread.roundTripP99Ms / burst.roundTripP99Ms;
    state.counters["goal_max"] = 0.25;
}

void BM_WatchSpreadZeroLatenessVsBareLoop(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(BareBurstLoop());
    const FleetMeasure& burst = BurstWatch();
    const FleetMeasure& bare = BareBurstLoop();
    state.counters["watch_p99_ms"] = burst.latenessP99Ms;
    state.counters["bare_p99_ms"] = bare.latenessP99Ms;
    state.counters["bare_samples"] = static_cast<double>(bare.samples);
    state.counters["ratio"] = burst.latenessP99Ms / bare.latenessP99Ms;
    state.counters["goal_max"] = 1.1;
}

void BM_WatchMemoryGrowthPerMillionSamples(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(SpreadWatch());
    const FleetMeasure& watch = SpreadWatch();
    state.counters["kib_per_million_samples"] = watch.growthKiBPerMillionSamples;
    state.counters["ratio"] = watch.growthKiBPerMillionSamples / 1024.0;
    state.counters["goal_max"] = 1.0;
}

// A plain blocking socket: the least an exchange can cost.
class RawPingPong {
public:
    explicit RawPingPong(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ReadLine(); // the greeting
    }
    ~RawPingPong() { close(fd_); }

    void Exchange() {
        static const char request[] = "Temp=?";
        send(fd_, request, sizeof request, MSG_NOSIGNAL); // with its NUL
        ReadLine();
    }

private:
    void ReadLine() {
        char buffer[256];
        for (;;) {
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0 || buffer[got - 1] == '\n')
                return;
        }
    }
    int fd_;
};

void BM_SendExchangeVsRawPingPong(benchmark::State& state) {
    SimulatorProcess simulator(1, {"--quiet"});
    RawPingPong raw(simulator.Port());
    ModuleConversation conversation({"127.0.0.1", simulator.Port()}, 300, 5000,
                                    Transcript(nullptr, ""));
    std::ostringstream replies;
    Interleaved(
        [&] {
            PrintExchange(conversation, "Temp=?", replies);
            replies.str({});
        },
        [&] { raw.Exchange(); })
        .Run(state, Interleaved::Goal::AtMost, 1.05);
}

// Runs a shell command line to its end, its output thrown away; the wall time it took.
Clock::duration TimeShell(const std::string& commandLine) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"/bin/sh", "-c", commandLine.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return Clock::now() - start;
}

void BM_TempProcessVsSocat(benchmark::State& state) {
    SimulatorProcess simulator(1, {"--quiet"});
    const std::string port = std::to_string(simulator.Port());
    const std::string cli = std::string(QUENLO_CLI) + " temp 127.0.0.1:" + port;
    const std::string socat = "printf 'Temp=?\\0' | socat -t 1 - TCP:127.0.0.1:" + port;
    Clock::duration cliTime{};
    Clock::duration socatTime{};
    for (auto _ : state) {
        cliTime += TimeShell(cli);
        socatTime += TimeShell(socat);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["cli_ms"] = Seconds(cliTime) / runs * 1e3;
    state.counters["socat_ms"] = Seconds(socatTime) / runs * 1e3;
    state.counters["ratio"] = Seconds(cliTime) / Seconds(socatTime);
    state.counters["goal_max"] = 1.0;
}

BENCHMARK(BM_WatchLatenessFromOwnSlotP99At10000Modules)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchSamplesLostAt10000Modules)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchCpuVsBareBurstLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchReplyRoundTripVsSpreadZero)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchSpreadZeroLatenessVsBareLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchMemoryGrowthPerMillionSamples)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendExchangeVsRawPingPong)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_TempProcessVsSocat)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
