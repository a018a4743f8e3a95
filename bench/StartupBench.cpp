// Start-up of the whole program against a minimal Qt Widgets window, each a process of its own,
// run in turn: wall time to an idle message loop on the offscreen platform, then under an X
// server of the benchmark's own (Xvfb, local socket only) wall time to the first frame on screen
// and peak memory.

#include "Interleaved.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    double peakKiB = 0;
};

pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Run TimeProbe(const std::string& program, const char* until,
              const std::vector<std::string>& environment, const char* shows = "nothing") {
    const auto start = Clock::now();
    const pid_t pid = Spawn({program, until, shows}, environment);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " did not start and end cleanly");
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            static_cast<double>(usage.ru_maxrss)};
}

std::vector<std::string> EnvironmentWith(const std::string& entry) {
    std::vector<std::string> environment{entry};
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
            text.rfind("WAYLAND_DISPLAY=", 0) != 0)
            environment.push_back(text);
    }
    return environment;
}

// An X server for this run alone, on the first free display number, reachable through its local
// socket only.
class PrivateXServer {
public:
    PrivateXServer() {
        for (int number = 90; number < 140 && pid_ < 0; ++number) {
            if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            display_ = ":" + std::to_string(number);
            pid_ = Spawn(
                {"/usr/bin/Xvfb", display_, "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
                EnvironmentWith("XVFB=1"));
            const auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (pid_ > 0 && !std::filesystem::exists(socket) && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (pid_ > 0 && !std::filesystem::exists(socket))
                Stop();
        }
    }
    ~PrivateXServer() { Stop(); }

    bool Running() const { return pid_ > 0; }
    const std::string& Display() const { return display_; }

private:
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string display_;
};

void BM_StartupToIdleAgainstMinimalWindowOffscreen(benchmark::State& state) {
    const auto environment = EnvironmentWith("QT_QPA_PLATFORM=offscreen");
    Interleaved([&] { TimeProbe(STARTUP_PROBE, "idle", environment); },
                [&] { TimeProbe(MINIMAL_WINDOW_PROBE, "idle", environment); })
        .Run(state, Interleaved::Goal::AtMost, 1.15);
}

// Most of the gap above is the font database and the image plugins that a menu bar loads, which
// the bare window never needs: against a minimal window with a label and a menu bar, what
// remains is the window's own making.
void BM_StartupToIdleAgainstMinimalWindowWithTextAndMenuOffscreen(benchmark::State& state) {
    const auto environment = EnvironmentWith("QT_QPA_PLATFORM=offscreen");
    Interleaved([&] { TimeProbe(STARTUP_PROBE, "idle", environment); },
                [&] { TimeProbe(MINIMAL_WINDOW_PROBE, "idle", environment, "text"); })
        .Run(state, Interleaved::Goal::AtMost, 1.15);
}

// The environment for the probes to use the server; nullopt, the benchmark skipped, without one.
std::optional<std::vector<std::string>> XServerEnvironment(benchmark::State& state,
                                                           const PrivateXServer& server) {
    if (!server.Running()) {
        state.SkipWithError("no Xvfb to start");
        return std::nullopt;
    }
    return EnvironmentWith("DISPLAY=" + server.Display());
}

void BM_StartupToExposedAgainstMinimalWindowXvfb(benchmark::State& state) {
    const PrivateXServer server;
    const auto environment = XServerEnvironment(state, server);
    if (!environment)
        return;
    Interleaved([&] { TimeProbe(STARTUP_PROBE, "exposed", *environment); },
                [&] { TimeProbe(MINIMAL_WINDOW_PROBE, "exposed", *environment); })
        .Run(state, Interleaved::Goal::AtMost, 1.10);
}

void BM_StartupPeakMemoryAgainstMinimalWindowXvfb(benchmark::State& state) {
    const PrivateXServer server;
    const auto environment = XServerEnvironment(state, server);
    if (!environment)
        return;
    std::vector<double> programPeak;
    std::vector<double> minimalPeak;
    for (auto _ : state) {
        programPeak.push_back(TimeProbe(STARTUP_PROBE, "exposed", *environment).peakKiB);
        minimalPeak.push_back(TimeProbe(MINIMAL_WINDOW_PROBE, "exposed", *environment).peakKiB);
    }
    state.counters["program_peak_kib"] = Interleaved::Median(programPeak);
    state.counters["minimal_peak_kib"] = Interleaved::Median(minimalPeak);
    Interleaved::Report(state, Interleaved::Median(programPeak) / Interleaved::Median(minimalPeak),
                        Interleaved::Goal::AtMost, 1.15);
}

BENCHMARK(BM_StartupToIdleAgainstMinimalWindowOffscreen)->Iterations(30)->UseRealTime();
BENCHMARK(BM_StartupToIdleAgainstMinimalWindowWithTextAndMenuOffscreen)
    ->Iterations(30)
    ->UseRealTime();
BENCHMARK(BM_StartupToExposedAgainstMinimalWindowXvfb)->Iterations(30)->UseRealTime();
BENCHMARK(BM_StartupPeakMemoryAgainstMinimalWindowXvfb)->Iterations(10)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
