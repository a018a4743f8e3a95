// quenlo-cli against its speed goals, each measured beside its baseline in the same run, on
// loopback only. Every benchmark reports `ratio` with `goal_max`: the goal holds while ratio
// stays at or below it.
//   - watch over 10,000 simulated modules at one tick a second for a million samples: the p99
//     lateness of a request after its tick against 50 ms, the share of one core against 20 %,
//     and the growth of resident memory against 1 MiB per million samples.
//   - one exchange of `send`, in-process, against a raw send+recv ping-pong: at most 1.05 times.
//   - `quenlo-cli temp` as a whole process against printf | socat: no more wall time.

#include "CliOptions.h"
#include "DescriptorLimit.h"
#include "Interleaved.h"
#include "LiveStatus.h"
#include "OneShotCommands.h"
#include "ProcessFigures.h"
#include "RowOutput.h"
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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quenlo::cli;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WatchedModules = 10000;
constexpr int WatchTicks = 100;
// Memory is compared from this tick on, once every connection and buffer is in place.
constexpr int SettledTick = 10;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct WatchMeasure {
    double latenessP99Ms = 0;
    double cpuShare = 0; // of one core
    std::size_t samples = 0;
    double growthKiBPerMillionSamples = 0;
};

// A simulated module holds two descriptors (its listener and its connection): as many simulator
// processes as the hard limit needs.
std::vector<std::unique_ptr<SimulatorProcess>> StartSimulators(int modules) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int mostPerProcess = std::max(1, static_cast<int>((limit.rlim_max - 64) / 2));
    const int processes = (modules + mostPerProcess - 1) / mostPerProcess;
    std::vector<std::unique_ptr<SimulatorProcess>> simulators;
    for (int process = 0; process < processes; ++process)
        simulators.push_back(std::make_unique<SimulatorProcess>(
            modules / processes + (process < modules % processes ? 1 : 0),
            std::vector<std::string>{"--quiet"}, std::chrono::seconds(120)));
    std::fprintf(stderr, "%d modules in %zu simulator processes (descriptor hard limit %llu)\n",
                 modules, simulators.size(), static_cast<unsigned long long>(limit.rlim_max));
    return simulators;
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

// One watch of WatchTicks ticks, shared by the three watch goals.
const WatchMeasure& MeasureWatch() {
    static const WatchMeasure measure = [] {
        quenlo::common::RaiseDescriptorLimit();
        const auto simulators = StartSimulators(WatchedModules);
        CliOptions options;
        options.command = Command::Watch;
        for (const auto& simulator : simulators)
            for (const auto port : simulator->Ports())
                options.modules.push_back({"127.0.0.1", port});
        options.watch.count = WatchTicks;
        quenlo::cli::RowOutput output(std::string("/dev/null"), std::nullopt);
        LiveStatus status(STDERR_FILENO, false);
        WatchEngine engine(options, output, status, nullptr);
        const double cpuBefore = ThreadCpuSeconds();
        const auto wallBefore = Clock::now();
        SettledMemory settled(std::chrono::seconds(SettledTick) +
                              std::chrono::milliseconds(options.connectTimeoutMs));
        engine.Run(-1);
        WatchMeasure result;
        result.cpuShare = (ThreadCpuSeconds() - cpuBefore) / Seconds(Clock::now() - wallBefore);
        const auto p99 = engine.Lateness().Quantile(0.99);
        result.latenessP99Ms = p99 ? std::chrono::duration<double, std::milli>(*p99).count() : 1e9;
        for (const auto& module : engine.Statistics())
            result.samples += module.samples;
        const double settledKiB = static_cast<double>(settled.KiB());
        const double endKiB = static_cast<double>(MemoryKiB("self", "VmRSS"));
        const double samplesSinceSettled =
            static_cast<double>(result.samples) * (WatchTicks - SettledTick) / WatchTicks;
        result.growthKiBPerMillionSamples =
            std::max(0.0, endKiB - settledKiB) / samplesSinceSettled * 1e6;
        return result;
    }();
    return measure;
}

void BM_WatchLatenessP99At10000Modules(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureWatch());
    const WatchMeasure& measure = MeasureWatch();
    state.counters["p99_ms"] = measure.latenessP99Ms;
    state.counters["samples"] = static_cast<double>(measure.samples);
    state.counters["ratio"] = measure.latenessP99Ms / 50.0;
    state.counters["goal_max"] = 1.0;
}

void BM_WatchCpuAt10000Modules(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureWatch());
    const WatchMeasure& measure = MeasureWatch();
    state.counters["cpu_percent"] = measure.cpuShare * 100.0;
    state.counters["ratio"] = measure.cpuShare / 0.20;
    state.counters["goal_max"] = 1.0;
}

void BM_WatchMemoryGrowthPerMillionSamples(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureWatch());
    const WatchMeasure& measure = MeasureWatch();
    state.counters["kib_per_million_samples"] = measure.growthKiBPerMillionSamples;
    state.counters["ratio"] = measure.growthKiBPerMillionSamples / 1024.0;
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

BENCHMARK(BM_WatchLatenessP99At10000Modules)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchCpuAt10000Modules)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchMemoryGrowthPerMillionSamples)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendExchangeVsRawPingPong)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_TempProcessVsSocat)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
