// quenlo-exporter as Prometheus users expect an exporter to be: its build and process metrics,
// the health and readiness endpoints, SIGHUP survived, an IPv6 listener, several listeners, and
// the readiness notification a systemd Type=notify unit waits for.
#include "ExporterProcess.h"
#include "Exposition.h"
#include "FileDescriptor.h"
#include "ServiceManagerSocket.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
constexpr ChildProcess::Duration ExitTimeout{5000};
} // namespace

TEST(ExporterConventions, BuildInfoAndTheStandardProcessMetrics) {
    ExporterProcess exporter;
    const std::string metrics = HttpGet(exporter.Port(), "/metrics").body;
    EXPECT_TRUE(std::regex_search(
        metrics,
        std::regex(R"(\nquenlo_exporter_build_info\{version="[^"]+",revision="[^"]+"\} 1\n)")))
        << metrics;
    for (const char* name : {"process_start_time_seconds", "process_max_fds", "process_open_fds",
                             "process_virtual_memory_bytes", "process_resident_memory_bytes",
                             "process_cpu_seconds_total"}) {
        const auto value = SampleValue(metrics, name);
        ASSERT_TRUE(value) << name;
        EXPECT_GT(std::stod(*value), 0) << name;
    }
    const double started = std::stod(*SampleValue(metrics, "process_start_time_seconds"));
    const double now = static_cast<double>(time(nullptr));
    EXPECT_LT(std::abs(now - started), 60) << "the start time is not this process's";
    const ProgramRun check = CheckMetrics(metrics);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
}

TEST(ExporterConventions, HealthAndReadinessEndpoints) {
    ExporterProcess exporter;
    for (const char* path : {"/-/healthy", "/-/ready"}) {
        const HttpAnswer answer = HttpGet(exporter.Port(), path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << path << ": " << answer.body;
    }
}

// Service managers send SIGHUP to reload: the exporter has nothing to reload, says so and serves
// on; SIGTERM still ends it with 0.
TEST(ExporterConventions, HangupIsLoggedAndServingGoesOn) {
    ExporterProcess exporter;
    for (int i = 0; i < 2; ++i) {
        exporter.Process().Signal(SIGHUP);
        EXPECT_FALSE(exporter.Process().WaitForExit(300ms)) << "SIGHUP ended the exporter";
        EXPECT_EQ(HttpGet(exporter.Port(), "/-/healthy").status, 200);
    }
    EXPECT_NE(exporter.Process().Errors().find("SIGHUP: nothing to reload"), std::string::npos)
        << exporter.Process().Errors();
    exporter.Process().Signal(SIGTERM);
    EXPECT_EQ(exporter.Process().WaitForExit(ExitTimeout), 0);
}

TEST(ExporterConventions, ListensOnIPv6Loopback) {
    const FileDescriptor probe(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    if (!probe || bind(probe.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    ChildProcess exporter(ExporterProgram(), {"--web.listen-address", "[::1]:0"});
    const auto line = exporter.WaitForOutputLine(
        [](const std::string& text) { return text.starts_with("listening on [::1]:"); },
        ExporterProcess::StartTimeout);
    ASSERT_TRUE(line) << exporter.Errors();
    const std::string port = line->substr(std::string("listening on [::1]:").size());
    const ProgramRun curl =
        RunProgram("curl", {"-sS", "-g", "-m", "10", "http://[::1]:" + port + "/-/healthy"});
    EXPECT_EQ(curl.exitCode, 0) << curl.errors;
    EXPECT_EQ(curl.output, "Healthy.\n");
}

// --web.listen-address repeated: one listener on each address, each serving, each told.
TEST(ExporterConventions, ServesOnEveryAddressItIsGiven) {
    ExporterProcess exporter({"--web.listen-address", "127.0.0.2:0", "--listen", "127.0.0.3:0"});
    for (const std::string address : {"127.0.0.2", "127.0.0.3"}) {
        const std::string prefix = "listening on " + address + ":";
        const auto line = exporter.Process().WaitForOutputLine(
            [&](const std::string& text) { return text.starts_with(prefix); },
            ExporterProcess::StartTimeout);
        ASSERT_TRUE(line) << exporter.Process().Output();
        const ProgramRun curl =
            RunProgram("curl", {"-sS", "-m", "10", "http://" + line->substr(13) + "/-/healthy"});
        EXPECT_EQ(curl.output, "Healthy.\n") << address << curl.errors;
    }
    EXPECT_EQ(HttpGet(exporter.Port(), "/-/healthy").status, 200) << "the first listener";
}

// Under systemd with Type=notify: READY=1 once it serves, STOPPING=1 when told to stop, to a
// socket named by its path or by an abstract name.
TEST(ExporterConventions, TellsTheServiceManagerWhenReadyAndWhenStopping) {
    char folder[] = "/tmp/exporter-notify-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string abstractName = "quenlo-exporter-test-" + std::to_string(getpid());
    for (const std::string& name : {std::string(folder) + "/notify", "@" + abstractName}) {
        ServiceManagerSocket manager(name);
        ChildProcess exporter(ExporterProgram(), {"--listen", "127.0.0.1:0"},
                              manager.Environment());
        const std::string ready = manager.Receive();
        EXPECT_TRUE(ready.starts_with("READY=1\nSTATUS=listening on 127.0.0.1:")) << name << ready;
        exporter.Signal(SIGTERM);
        EXPECT_EQ(manager.Receive(), "STOPPING=1") << name;
        EXPECT_EQ(exporter.WaitForExit(ExitTimeout), 0) << name;
    }
    std::filesystem::remove_all(folder);
}

// The HTTP library runs on the program's event loop: with one loop, a probe is taken, made and
// answered on the one thread the process has; worker threads come only with the first name or
// password to check.
TEST(ExporterConventions, ServesAndProbesOnOneThread) {
    SimulatorProcess live;
    ExporterProcess exporter({"--web.threads", "1"});
    const HttpAnswer probe =
        HttpGet(exporter.Port(), "/probe?target=127.0.0.1:" + std::to_string(live.Port()));
    EXPECT_EQ(SampleValue(probe.body, "quenlo_up"), "1") << probe.body;
    EXPECT_EQ(HttpGet(exporter.Port(), "/metrics").status, 200);
    const auto tasks =
        std::filesystem::path("/proc") / std::to_string(exporter.Process().Pid()) / "task";
    const auto threads = std::distance(std::filesystem::directory_iterator(tasks),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(threads, 1);
}
