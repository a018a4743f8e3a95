// quenlo-cli against its speed goals, each measured beside its baseline in the same run, on
// loopback only. Every benchmark reports `ratio` with `goal_max`: the goal holds while ratio
// stays at or below it.
//   - watch over 1,000 simulated modules at one tick a second: the p99 lateness of a request
//     after its tick against 50 ms, and the share of one core against 10 %.
//   - one exchange of `send`, in-process, against a raw send+recv ping-pong: at most 1.05 times.
//   - `quenlo-cli temp` as a whole process against printf | socat: no more wall time.

#include "CliOptions.h"
#include "Interleaved.h"
#include "LiveStatus.h"
#include "OneShotCommands.h"
#include "RowOutput.h"
#include "SimulatorProcess.h"
#include "WatchEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WatchedModules = 1000;
constexpr int WatchTicks = 10;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The simulator and the watch each hold a socket per module, beyond the usual soft limit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

struct WatchMeasure {
    double latenessP99Ms = 0;
    double cpuShare = 0; // of one core
    std::size_t samples = 0;
};

// One watch of WatchTicks ticks, shared by the two watch goals.
const WatchMeasure& MeasureWatch() {
    static const WatchMeasure measure = [] {
        RaiseDescriptorLimit();
        SimulatorProcess simulator(WatchedModules, {"--quiet"});
        CliOptions options;
        options.command = Command::Watch;
        for (const auto port : simulator.Ports())
            options.modules.push_back({"127.0.0.1", port});
        options.watch.count = WatchTicks;
        RowOutput output(std::string("/dev/null"), std::nullopt);
        LiveStatus status(STDERR_FILENO, false);
        WatchEngine engine(options, output, status, nullptr);
        const double cpuBefore = ThreadCpuSeconds();
        const auto wallBefore = Clock::now();
        engine.Run(-1);
        WatchMeasure result;
        result.cpuShare = (ThreadCpuSeconds() - cpuBefore) / Seconds(Clock::now() - wallBefore);
        const auto p99 = engine.Lateness().Quantile(0.99);
        result.latenessP99Ms = p99 ? std::chrono::duration<double, std::milli>(*p99).count() : 1e9;
        for (const auto& module : engine.Statistics())
            result.samples += module.samples;
        return result;
    }();
    return measure;
}

void BM_WatchLatenessP99At1000Modules(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureWatch());
    const WatchMeasure& measure = MeasureWatch();
    state.counters["p99_ms"] = measure.latenessP99Ms;
    state.counters["samples"] = static_cast<double>(measure.samples);
    state.counters["ratio"] = measure.latenessP99Ms / 50.0;
    state.counters["goal_max"] = 1.0;
}

void BM_WatchCpuAt1000Modules(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureWatch());
    const WatchMeasure& measure = MeasureWatch();
    state.counters["cpu_percent"] = measure.cpuShare * 100.0;
    state.counters["ratio"] = measure.cpuShare / 0.10;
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

BENCHMARK(BM_WatchLatenessP99At1000Modules)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchCpuAt1000Modules)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendExchangeVsRawPingPong)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_TempProcessVsSocat)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
