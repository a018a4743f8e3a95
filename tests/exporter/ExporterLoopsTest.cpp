// quenlo-exporter with several loops on one port (--web.threads): the connections spread over
// the loops, whose figures add up on /metrics, and the bounds and the stop hold for the process.
#include "ExporterProcess.h"
#include "Exposition.h"
#include "FileDescriptor.h"
#include "LoopbackClient.h"
#include "LoopbackSocket.h"
#include "SimulatorProcess.h"
#include "TlsClient.h"
#include "TlsSite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int Loops = 4;

std::string ProbePath(std::uint16_t modulePort) {
    return "/probe?target=127.0.0.1:" + std::to_string(modulePort);
}

std::string ProbeRequest(std::uint16_t modulePort) {
    return "GET " + ProbePath(modulePort) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string Sample(std::uint16_t exporterPort, const std::string& series) {
    return SampleValue(HttpGet(exporterPort, "/metrics").body, series).value_or("absent");
}

// Polls until the condition holds; false after the timeout.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The process's threads named for a loop besides the first (which is the main thread).
long LoopThreads(ChildProcess& process) {
    const auto tasks = std::filesystem::path("/proc") / std::to_string(process.Pid()) / "task";
    long named = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.starts_with("loop "))
            ++named;
    }
    return named;
}

// Clients whose probes of a module that never greets stay in flight.
std::vector<std::unique_ptr<LoopbackClient>> HangingProbes(std::uint16_t exporterPort,
                                                           std::uint16_t silentPort, int count) {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(exporterPort));
        clients.back()->Send(ProbeRequest(silentPort));
    }
    return clients;
}

} // namespace

// Probes each on a connection of its own land on every loop (the system spreads the connections
// of one port by their addresses and ports), and /metrics, whichever loop answers it, counts the
// probes of all.
TEST(ExporterLoops, ProbesFromManyConnectionsLandOnEveryLoopAndAddUp) {
    SimulatorProcess live;
    ExporterProcess exporter({"--web.threads", std::to_string(Loops)});
    constexpr int Probes = 48;
    for (int i = 0; i < Probes; ++i) {
        const HttpAnswer answer = HttpGet(exporter.Port(), ProbePath(live.Port()));
        ASSERT_EQ(SampleValue(answer.body, "quenlo_up"), "1") << answer.body;
    }
    const std::string metrics = HttpGet(exporter.Port(), "/metrics").body;
    EXPECT_EQ(SampleValue(metrics, "quenlo_exporter_probes_total{result=\"success\"}"),
              std::to_string(Probes));
    EXPECT_EQ(SampleValue(metrics, "quenlo_exporter_probe_duration_seconds_count"),
              std::to_string(Probes));
    long sum = 0;
    for (int loop = 0; loop < Loops; ++loop) {
        const auto served = SampleValue(metrics, "quenlo_exporter_loop_probes_total{loop=\"" +
                                                     std::to_string(loop) + "\"}");
        ASSERT_TRUE(served.has_value()) << metrics;
        EXPECT_GT(std::stol(*served), 0) << "loop " << loop << " served none\n" << metrics;
        sum += std::stol(*served);
    }
    EXPECT_EQ(sum, Probes);
    EXPECT_FALSE(SampleValue(metrics, "quenlo_exporter_loop_probes_total{loop=\"4\"}"));
}

// Each loop past the first is a thread of its own, the first being the main thread.
TEST(ExporterLoops, EachLoopIsOneThread) {
    SimulatorProcess live;
    for (const int loops : {1, 3}) {
        ExporterProcess exporter({"--web.threads", std::to_string(loops)});
        const HttpAnswer probe = HttpGet(exporter.Port(), ProbePath(live.Port()));
        EXPECT_EQ(SampleValue(probe.body, "quenlo_up"), "1") << probe.body;
        EXPECT_EQ(LoopThreads(exporter.Process()), loops - 1);
    }
}

// A burst of probes beyond --max-probes, spread over the loops: the process holds the bound,
// the excess alone answered 503 at once, whichever loop took them.
TEST(ExporterLoops, MaxProbesHoldsForTheWholeProcess) {
    const LoopbackSocket silent = BindLoopback("silent module", 128);
    const FileDescriptor silentOwner(silent.fd);
    constexpr int MaxProbes = 6;
    constexpr int Burst = 20;
    ExporterProcess exporter({"--web.threads", std::to_string(Loops), "--max-probes",
                              std::to_string(MaxProbes), "--connect-timeout", "8000",
                              "--read-timeout", "8000"});
    auto clients = HangingProbes(exporter.Port(), silent.port, Burst);
    const std::string refused = std::to_string(Burst - MaxProbes);
    EXPECT_TRUE(WaitFor(
        [&] {
            return Sample(exporter.Port(), "quenlo_exporter_refusals_total{status=\"503\"}") ==
                   refused;
        },
        10000ms))
        << Sample(exporter.Port(), "quenlo_exporter_refusals_total{status=\"503\"}");
    EXPECT_EQ(Sample(exporter.Port(), "quenlo_exporter_probes_in_flight"),
              std::to_string(MaxProbes));
    int answered503 = 0;
    for (auto& client : clients) {
        if (client->ReadArrived().starts_with("HTTP/1.1 503"))
            ++answered503;
    }
    EXPECT_EQ(answered503, Burst - MaxProbes);
}

// SIGTERM with probes in flight on every loop: each probe is answered and the process ends
// within 2 s.
TEST(ExporterLoops, StopsWithinTwoSecondsWithEveryLoopBusy) {
    const LoopbackSocket silent = BindLoopback("silent module", 128);
    const FileDescriptor silentOwner(silent.fd);
    constexpr int Probes = 16;
    ExporterProcess exporter({"--web.threads", std::to_string(Loops), "--connect-timeout", "8000",
                              "--read-timeout", "8000"});
    auto clients = HangingProbes(exporter.Port(), silent.port, Probes);
    ASSERT_TRUE(WaitFor(
        [&] {
            return Sample(exporter.Port(), "quenlo_exporter_probes_in_flight") ==
                   std::to_string(Probes);
        },
        10000ms));
    exporter.Process().Signal(SIGTERM);
    EXPECT_EQ(exporter.Process().WaitForExit(2000ms), 0);
    for (auto& client : clients) {
        const std::string answer = client->ReadUntilClosed(1000ms);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
        EXPECT_NE(answer.find("quenlo_up 0"), std::string::npos) << answer;
    }
}

// SIGHUP reaches every loop: once the exporter says it has read the file again, the new password
// is taken and the old refused on connections that land on every loop.
TEST(ExporterLoops, AReloadReachesEveryLoop) {
    const TlsSite site;
    ExporterProcess exporter(
        {"--web.threads", std::to_string(Loops), "--web.config.file", site.WebConfig().string()});
    site.WriteWebConfig("new password");
    exporter.Process().Signal(SIGHUP);
    ASSERT_TRUE(exporter.Process().WaitForErrors("web configuration read again", 10000ms))
        << exporter.Process().Errors();
    const std::string newPassword =
        AuthorizationHeader("Basic", std::string(TlsSite::User) + ":new password");
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(HttpsGet(exporter.Port(), "/metrics", newPassword).status, 200) << i;
        EXPECT_EQ(HttpsGet(exporter.Port(), "/metrics", TlsSite::Authorization).status, 401) << i;
    }
}
