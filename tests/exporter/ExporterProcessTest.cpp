// quenlo-exporter as a real process, probing real peers on 127.0.0.1: the simulator and scripted
// modules that count their connections.
#include "ExporterProcess.h"
#include "Exposition.h"
#include "LoopbackClient.h"
#include "RefusingPort.h"
#include "ScriptedModule.h"
#include "SimulatorProcess.h"
#include "TemperatureReply.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The result already holds a query, so callers add parameters with "&", as in "&out4=1".
std::string ProbePath(std::uint16_t port) {
    return "/probe?target=127.0.0.1:" + std::to_string(port);
}

// A module that answers one probe, and shows by its connection count whether anything else came.
void ScriptOneProbe(ScriptedModule& module) {
    // The s suffix keeps the NUL in the expected bytes: "Temp=?\0"s is 7 characters long, whereas
    // a plain C string would end at the question mark.
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n").ExpectClose();
    module.Start();
}

constexpr ChildProcess::Duration ExitTimeout{5000};

} // namespace

TEST(ExporterProbe, LiveModuleGivesUpTemperatureAndDurations) {
    SimulatorProcess simulator;
    ExporterProcess exporter;
    const HttpAnswer answer = HttpGet(exporter.Port(), ProbePath(simulator.Port()));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "1") << answer.body;
    // SampleValue gives an empty optional for a series that is not there, so presence is asserted
    // before the value is dereferenced.
    const auto temperature = SampleValue(answer.body, "quenlo_temperature_celsius");
    ASSERT_TRUE(temperature) << answer.body;
    EXPECT_TRUE(IsTemperatureReply(*temperature)) << *temperature;
    for (const char* duration : {"quenlo_probe_duration_seconds", "quenlo_connect_duration_seconds",
                                 "quenlo_exchange_duration_seconds"})
        EXPECT_TRUE(SampleValue(answer.body, duration)) << duration;
    EXPECT_FALSE(SampleValue(answer.body, "quenlo_out4")) << "not asked";
}

// On the wire: one connection, the greeting, Temp=? and OUT4=? each with its NUL, then the close.
TEST(ExporterProbe, Out4IsAskedOnTheSameConnectionAndNothingElseIsSent) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n")
        .Expect("Temp=?\0"s)
        .Send("-3.5\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=1\r\n")
        .ExpectClose();
    module.Start();
    ExporterProcess exporter;
    // The extra parameter is what brings the second command; the script answers OUT4=? only after
    // Temp=?, so the order is checked too.
    const HttpAnswer answer = HttpGet(exporter.Port(), ProbePath(module.Port()) + "&out4=1");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "1") << answer.body;
    EXPECT_EQ(SampleValue(answer.body, "quenlo_temperature_celsius"), "-3.5");
    EXPECT_EQ(SampleValue(answer.body, "quenlo_out4"), "1");
    EXPECT_TRUE(module.Done());
    // Both commands in one string, 7 + 7 = 14 bytes. The letter O after the first \0 is no octal
    // digit, so the escape ends there; a digit in its place would be taken into it.
    EXPECT_EQ(module.Received(), "Temp=?\0OUT4=?\0"s);
    EXPECT_EQ(module.ConnectionCount(), 1u);
}

TEST(ExporterProbe, StoppedModuleGivesUpZeroWithTheClientsMessage) {
    RefusingPort stopped;
    ExporterProcess exporter;
    const HttpAnswer answer = HttpGet(exporter.Port(), ProbePath(stopped.Port()));
    // A module that cannot be reached is still a successful scrape: the failure is told by
    // quenlo_up and the failure series, not by the HTTP status.
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "0");
    EXPECT_EQ(SampleValue(answer.body, "quenlo_probe_failure{code=\"connection_refused\",reason="
                                       "\"Erreur de socket # 10061 Connexion "
                                       "refus\u00E9e.\"}"),
              "1")
        << answer.body;
    EXPECT_EQ(SampleValue(answer.body, "quenlo_socket_error"), "10061");
    // A failed probe leaves the temperature out altogether, so that no 0 can pass for a reading.
    EXPECT_FALSE(SampleValue(answer.body, "quenlo_temperature_celsius"));
}

TEST(ExporterProbe, ReplyThatIsNotANumberIsUpWithoutTemperature) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("Erreur capteur\r\n").ExpectClose();
    module.Start();
    ExporterProcess exporter;
    const HttpAnswer answer = HttpGet(exporter.Port(), ProbePath(module.Port()));
    // Up tells that the module answered, not that the answer was usable: the text is no number, so
    // only the temperature is missing.
    EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "1") << answer.body;
    EXPECT_FALSE(SampleValue(answer.body, "quenlo_temperature_celsius"));
    EXPECT_TRUE(module.Done());
}

// Every refusal is answered before any module is reached: the counting module sees only the one
// valid probe sent last.
TEST(ExporterRefusals, EachRefusalCostsNoModuleConnection) {
    ScriptedModule counting;
    ScriptOneProbe(counting);
    ScriptedModule silent;
    silent.Greet("Bonjour\r\n").StaySilent(3000ms);
    silent.Start();
    // Both modules are allowed, so a refusal on the counting module's address comes from the rest
    // of the request. A limit of one probe lets the silent module fill the exporter alone, and its
    // 3 s of silence outlast the 2 s read time-out, which therefore ends that probe.
    ExporterProcess exporter({"--max-probes", "1", "--read-timeout", "2000", "--allow",
                              "127.0.0.1:" + std::to_string(counting.Port()), "--allow",
                              "127.0.0.1:" + std::to_string(silent.Port())});
    RefusingPort elsewhere; // not in the allow list
    const std::string target = "/probe?target=127.0.0.1:" + std::to_string(counting.Port());
    struct Case {
        std::string path;
        int status;
        std::string line;
    };
    // The values sit just outside what is valid: ports 0 and 65536 on either side of the range, a
    // second target even though it equals the first. Cases built on the counting module's address
    // would raise its connection count if the check came after the connect.
    const std::vector<Case> cases{
        {"/probe", 400, "the target is missing"},
        {"/probe?target=", 400, "the host is missing"},
        {"/probe?target=:" + std::to_string(counting.Port()), 400, "the host is missing"},
        {"/probe?target=127.0.0.1:0", 400, "from 1 to 65535"},
        {"/probe?target=127.0.0.1:65536", 400, "from 1 to 65535"},
        {target + "&target=127.0.0.1:" + std::to_string(counting.Port()), 400,
         "one target per probe"},
        {target + "&out4=on", 400, "out4 is 0 or 1"},
        {ProbePath(elsewhere.Port()), 403, "is not among the allowed modules"},
        {"/probe?target=127.0.0.1", 403, "is not among the allowed modules"}, // port 2000
        {"/nothing-here", 404, "no such page"},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer = HttpGet(exporter.Port(), c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_NE(answer.body.find(c.line), std::string::npos) << c.path << ": " << answer.body;
        // The first newline must also be the last character. An empty body would pass here, as
        // both sides become npos, but the search for the expected text above already fails it.
        EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << "one line: " << answer.body;
    }

    // The silent module holds the only probe allowed in flight.
    auto held = std::async(std::launch::async,
                           [&] { return HttpGet(exporter.Port(), ProbePath(silent.Port())); });
    // Seven bytes are "Temp=?" and its NUL. Once they have arrived the probe is surely under way
    // and holds the only place, so the next request cannot overtake it.
    ASSERT_TRUE(silent.WaitReceived(7)) << "the probe of the silent module did not start";
    const HttpAnswer busy = HttpGet(exporter.Port(), target);
    EXPECT_EQ(busy.status, 503) << busy.body;
    EXPECT_NE(busy.body.find("too many probes in flight"), std::string::npos) << busy.body;
    // Waiting for the held probe also frees its place; without this the valid probe below could be
    // answered 503.
    EXPECT_EQ(SampleValue(held.get().body, "quenlo_up"), "0");

    // Checked before the valid probe, so that the single connection counted at the end can only be
    // that one.
    EXPECT_EQ(counting.ConnectionCount(), 0u);
    const HttpAnswer valid = HttpGet(exporter.Port(), target);
    EXPECT_EQ(SampleValue(valid.body, "quenlo_up"), "1") << valid.body;
    EXPECT_TRUE(counting.Done());
    EXPECT_EQ(counting.ConnectionCount(), 1u);
}

TEST(ExporterRefusals, AllowedRangeLetsTheProbeThrough) {
    SimulatorProcess simulator;
    // A range without a port: the /8 covers every 127.x.x.x address, and the simulator's port need
    // not be named.
    ExporterProcess exporter({"--allow", "127.0.0.0/8"});
    EXPECT_EQ(SampleValue(HttpGet(exporter.Port(), ProbePath(simulator.Port())).body, "quenlo_up"),
              "1");
}

TEST(ExporterRefusals, AnotherAddressThanLoopbackNeedsAnAllowList) {
    // Run to its end rather than through ExporterProcess, whose constructor would throw when no
    // listening line comes.
    const ProgramRun run = RunProgram(ExporterProgram(), {"--listen", "0.0.0.0:0"});
    // An empty exit code, from a program still running at the time limit, compares unequal to 2
    // and fails here as well.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_NE(run.errors.find("needs --allow"), std::string::npos) << run.errors;
}

// A module that never answers holds only its own probe: a live module's probe, started after,
// is answered while the silent one still waits, which then ends in the read time-out.
TEST(ExporterConcurrency, SilentModuleDoesNotHoldUpALiveOne) {
    ScriptedModule silent;
    silent.Greet("Bonjour\r\n").StaySilent(4000ms);
    silent.Start();
    SimulatorProcess live;
    ExporterProcess exporter({"--read-timeout", "2000"});
    // The task borrows the exporter and the module by reference. They are declared before the
    // future, so they outlive it: the destructor of a future from std::async waits for the task,
    // even when an assertion leaves the test early.
    auto slow = std::async(std::launch::async,
                           [&] { return HttpGet(exporter.Port(), ProbePath(silent.Port())); });
    ASSERT_TRUE(silent.WaitReceived(7));
    const HttpAnswer fast = HttpGet(exporter.Port(), ProbePath(live.Port()));
    EXPECT_EQ(SampleValue(fast.body, "quenlo_up"), "1");
    // A wait of 0 s only asks for the state. Time-out means that the silent probe was still
    // running once the live one had been answered, which shows that they overlapped.
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the silent probe ended first";
    const HttpAnswer late = slow.get();
    EXPECT_EQ(SampleValue(late.body, "quenlo_up"), "0");
    EXPECT_TRUE(SampleValue(
        late.body, "quenlo_probe_failure{code=\"read_timeout\",reason=\"D\u00E9lai de lecture\"}"))
        << late.body;
}

// Prometheus says how long it waits; the probe gives up before, whatever --read-timeout allows.
TEST(ExporterConcurrency, ProbeEndsWithinTheScrapeTimeout) {
    ScriptedModule silent;
    silent.Greet("Bonjour\r\n").StaySilent(4000ms);
    silent.Start();
    // Three limits compete: 4 s of silence, 10 s of read time-out and the 1 s in the header. Only
    // the last can bring the duration below 1 s.
    ExporterProcess exporter({"--read-timeout", "10000"});
    const HttpAnswer answer = HttpGet(exporter.Port(), ProbePath(silent.Port()),
                                      "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n");
    EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "0");
    const auto duration = SampleValue(answer.body, "quenlo_probe_duration_seconds");
    ASSERT_TRUE(duration);
    EXPECT_LT(std::stod(*duration), 1.0) << answer.body;
}

// A client that sends its request a byte at a time holds its own connection only.
TEST(ExporterConcurrency, ClientTricklingItsHeadersDoesNotBlockScrapes) {
    SimulatorProcess simulator;
    ExporterProcess exporter;
    LoopbackClient trickler(exporter.Port());
    const std::string request = "GET " + ProbePath(simulator.Port()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // Stopping halfway leaves the final blank line unsent, so the exporter has an unfinished
    // request on its hands during the scrapes.
    const std::size_t half = request.size() / 2;
    for (std::size_t i = 0; i < half; ++i)
        trickler.Send(request.substr(i, 1));
    for (int scrape = 0; scrape < 3; ++scrape) {
        EXPECT_EQ(
            SampleValue(HttpGet(exporter.Port(), ProbePath(simulator.Port())).body, "quenlo_up"),
            "1");
        // One more byte after each scrape, at half, half + 1 and half + 2, keeps the slow request
        // alive between them.
        trickler.Send(request.substr(half + static_cast<std::size_t>(scrape), 1));
    }
    // The rest starts at half + 3 because the loop sent three bytes; changing the number of
    // scrapes means changing this offset too.
    trickler.Send(request.substr(half + 3));
    const std::string raw = trickler.ReadUntilClosed(5000ms);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
}

TEST(ExporterConcurrency, OversizedRequestIsRefusedAndServingGoesOn) {
    SimulatorProcess simulator;
    ExporterProcess exporter;
    const HttpAnswer huge =
        HttpGet(exporter.Port(), "/metrics", "X-Padding: " + std::string(64 * 1024, 'a') + "\r\n");
    // Any error status will do, but there has to be an answer: a connection closed without one
    // gives status 0 and fails.
    EXPECT_GE(huge.status, 400);
    EXPECT_EQ(SampleValue(HttpGet(exporter.Port(), ProbePath(simulator.Port())).body, "quenlo_up"),
              "1");
}

TEST(ExporterExposition, PromtoolAcceptsEveryAnswer) {
    SimulatorProcess simulator;
    RefusingPort stopped;
    ExporterProcess exporter;
    // One answer of each shape: a plain probe, one with OUT4, a failed one, and the exporter's own
    // metrics. The last is asked for after the probes, so its counters have something to show.
    const std::vector<std::string> paths{ProbePath(simulator.Port()),
                                         ProbePath(simulator.Port()) + "&out4=1",
                                         ProbePath(stopped.Port()), "/metrics"};
    for (const auto& path : paths) {
        const HttpAnswer answer = HttpGet(exporter.Port(), path);
        ASSERT_EQ(answer.status, 200) << path;
        const ProgramRun check = CheckMetrics(answer.body);
        EXPECT_EQ(check.exitCode, 0) << path << "\n" << answer.body << check.output << check.errors;
        // Remarks count as failures too, not just a bad exit code.
        EXPECT_EQ(check.output + check.errors, "") << path;
    }
}

TEST(ExporterExposition, OwnMetricsCountProbesByResult) {
    SimulatorProcess simulator;
    RefusingPort stopped;
    ExporterProcess exporter;
    for (int i = 0; i < 3; ++i)
        HttpGet(exporter.Port(), ProbePath(simulator.Port()));
    HttpGet(exporter.Port(), ProbePath(stopped.Port()));
    // Refused for want of a target, so it adds to the refusals with status 400 and not to the
    // probes: the durations count 3 + 1 = 4, not 5.
    HttpGet(exporter.Port(), "/probe");
    const std::string metrics = HttpGet(exporter.Port(), "/metrics").body;
    EXPECT_EQ(SampleValue(metrics, "quenlo_exporter_probes_total{result=\"success\"}"), "3");
    EXPECT_EQ(SampleValue(metrics, "quenlo_exporter_probes_total{result=\"failure\"}"), "1");
    EXPECT_EQ(SampleValue(metrics, "quenlo_exporter_probe_duration_seconds_count"), "4");
    EXPECT_EQ(SampleValue(metrics, "quenlo_exporter_refusals_total{status=\"400\"}"), "1");
    // HttpGet returns only once its connection is closed, so the probes above are over by the time
    // the metrics are read.
    EXPECT_EQ(SampleValue(metrics, "quenlo_exporter_probes_in_flight"), "0");
    // Memory and processor time differ from run to run, so only their presence is checked.
    EXPECT_TRUE(SampleValue(metrics, "process_resident_memory_bytes"));
    EXPECT_TRUE(SampleValue(metrics, "process_cpu_seconds_total"));
    const HttpAnswer index = HttpGet(exporter.Port(), "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("/metrics"), std::string::npos);
}

TEST(ExporterLifetime, StopSignalsEndWithExitZeroEvenWithAProbeInFlight) {
    for (const int signal : {SIGINT, SIGTERM}) {
        ScriptedModule silent;
        silent.Greet("Bonjour\r\n").StaySilent(4000ms);
        silent.Start();
        ExporterProcess exporter;
        // An exception in the task would come out of held.get() and fail the test, so a connection
        // cut by the stop is turned into status 0 instead.
        auto held = std::async(std::launch::async, [&] {
            try {
                return HttpGet(exporter.Port(), ProbePath(silent.Port()));
            } catch (const std::runtime_error&) {
                return HttpAnswer{}; // the connection may close unanswered
            }
        });
        // The signal must find the probe waiting for its reply; sent sooner, it could stop an
        // exporter with nothing in flight.
        ASSERT_TRUE(silent.WaitReceived(7)) << signal;
        exporter.Process().Signal(signal);
        // Zero means that the exporter handled the signal and exited by itself; an empty exit
        // code, when it is still running after 5 s, fails too.
        EXPECT_EQ(exporter.Process().WaitForExit(ExitTimeout), 0) << signal;
        const HttpAnswer answer = held.get();
        // Both ends are accepted: a connection closed without an answer, or an answer that reports
        // the probe as failed. A success would be wrong, as the module never replied.
        if (answer.status != 0) {
            EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "0") << signal;
        }
    }
}
