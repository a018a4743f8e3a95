// /probe?target=...&debug=true as a site debugs a probe with it: instead of the metrics, the
// probe's transcript (each step with its time since the probe began), then the metrics it would
// have answered, for a live module, one that refuses the connection, one that never answers and
// one whose reply holds a control byte; and the sample of docs/exporter.md is such an answer.
#include "ExporterProcess.h"
#include "RefusingPort.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

constexpr const char* LogsHeading = "Logs for the probe:";
constexpr const char* MetricsHeading = "Metrics that would have been returned:";

struct DebugAnswer {
    std::vector<std::string> steps; // each without its time
    std::vector<double> times;      // seconds since the probe began
    std::string metrics;
};

// Splits an answer into its parts; every step line must begin with its time.
DebugAnswer ReadDebugAnswer(const std::string& body) {
    DebugAnswer answer;
    std::istringstream lines(body);
    std::string line;
    EXPECT_TRUE(std::getline(lines, line) && line == LogsHeading) << body;
    const std::regex step(R"(^(\d+\.\d{6})s (.+)$)");
    while (std::getline(lines, line) && !line.empty()) {
        std::smatch match;
        if (!std::regex_match(line, match, step)) {
            ADD_FAILURE() << "not a step: " << line;
            continue;
        }
        answer.times.push_back(std::stod(match[1]));
        answer.steps.push_back(match[2]);
    }
    EXPECT_TRUE(std::getline(lines, line) && line == MetricsHeading) << body;
    std::ostringstream rest;
    rest << lines.rdbuf();
    answer.metrics = rest.str();
    return answer;
}

struct ProbeCase {
    const char* name;
    bool simulator; // else a port that refuses connections
    std::vector<std::string> simulatorArgs;
    const char* query;              // after the target
    std::vector<std::string> steps; // regular expressions, in order, one per step
    const char* up;
};

void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << c.name;
}

class ExporterDebug : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ExporterDebug, AnswersTheProbesTranscriptThenItsMetrics) {
    const ProbeCase& c = GetParam();
    std::optional<SimulatorProcess> simulator;
    std::optional<RefusingPort> refusing;
    std::uint16_t port = 0;
    if (c.simulator) {
        simulator.emplace(c.simulatorArgs);
        port = simulator->Port();
    } else {
        refusing.emplace();
        port = refusing->Port();
    }
    ExporterProcess exporter({"--read-timeout", "500ms"});
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const HttpAnswer answer =
        HttpGet(exporter.Port(), "/probe?target=" + target + c.query + "&debug=true");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const DebugAnswer debug = ReadDebugAnswer(answer.body);

    ASSERT_EQ(debug.steps.size(), c.steps.size()) << answer.body;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        std::string expected = c.steps[i];
        for (auto at = expected.find("TARGET"); at != std::string::npos;
             at = expected.find("TARGET"))
            expected.replace(at, 6, target);
        EXPECT_TRUE(std::regex_match(debug.steps[i], std::regex(expected)))
            << debug.steps[i] << "\n  expected: " << expected;
        if (i > 0) {
            EXPECT_GE(debug.times[i], debug.times[i - 1]) << debug.steps[i];
        }
    }
    // What the probe would have answered, whole: Prometheus's own checker takes it.
    EXPECT_NE(debug.metrics.find(std::string("\nquenlo_up ") + c.up + "\n"), std::string::npos)
        << debug.metrics;
    const ProgramRun check = CheckMetrics(debug.metrics);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    // Without debug the same probe answers its metrics alone.
    const HttpAnswer plain = HttpGet(exporter.Port(), "/probe?target=" + target + c.query);
    EXPECT_EQ(plain.body.find(LogsHeading), std::string::npos) << plain.body;
}

const std::string Begun =
    R"(probe of TARGET: connect time-out 300 ms, read time-out 500 ms, within \d+ ms)";
const std::string Greeting = R"re(greeting "Module Quenlo LM335 pret")re";
const std::string Took = R"( in \d+\.\d ms)";

INSTANTIATE_TEST_SUITE_P(
    Modules, ExporterDebug,
    ::testing::Values(
        ProbeCase{"Live",
                  true,
                  {},
                  "&out4=1",
                  {Begun, "connecting to TARGET", "connected; waiting for the greeting", Greeting,
                   R"re(sent "Temp=\?")re", R"re(reply "\d+\.\d" after \d+\.\d ms)re",
                   R"re(sent "OUT4=\?")re", R"re(reply "OUT4=0" after \d+\.\d ms)re",
                   "probe succeeded" + Took},
                  "1"},
        ProbeCase{"Refused",
                  false,
                  {},
                  "",
                  {Begun, "connecting to TARGET",
                   "failed: connection_refused, Erreur de socket # 10061 Connexion refusée\\.",
                   "probe failed" + Took},
                  "0"},
        ProbeCase{"Silent",
                  true,
                  {"--silent"},
                  "",
                  {Begun, "connecting to TARGET", "connected; waiting for the greeting", Greeting,
                   R"re(sent "Temp=\?")re", "failed: read_timeout, Délai de lecture",
                   "probe failed" + Took},
                  "0"},
        // The reply's NUL shown as the exporter shows any control byte.
        ProbeCase{"ControlByteInTheReply",
                  true,
                  {"--nul-in-reply"},
                  "",
                  {Begun, "connecting to TARGET", "connected; waiting for the greeting", Greeting,
                   R"re(sent "Temp=\?")re", R"re(reply "[^"]*\\x00[^"]*" after \d+\.\d ms)re",
                   "probe (succeeded|failed)" + Took},
                  "1"}),
    [](const auto& test) { return std::string(test.param.name); });

// The silent module's failure comes at the read time-out, the time of its step saying so.
TEST(ExporterDebugTimes, TheFailureIsTimedAtTheReadTimeout) {
    SimulatorProcess simulator({"--silent"});
    ExporterProcess exporter({"--read-timeout", "500ms"});
    const HttpAnswer answer =
        HttpGet(exporter.Port(),
                "/probe?target=127.0.0.1:" + std::to_string(simulator.Port()) + "&debug=true");
    const DebugAnswer debug = ReadDebugAnswer(answer.body);
    ASSERT_GE(debug.steps.size(), 2u) << answer.body;
    EXPECT_EQ(debug.steps[debug.steps.size() - 2], "failed: read_timeout, Délai de lecture");
    EXPECT_GE(debug.times[debug.times.size() - 2], 0.5) << answer.body;
}

// Every number of an answer as N, so that a sample and a fresh answer compare line by line.
std::string WithoutNumbers(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\d+(\.\d+)?)"), "N");
}

// The sample answer that docs/exporter.md shows is one the exporter gives.
TEST(ExporterDebugDocs, TheSampleTranscriptIsWhatTheExporterAnswers) {
    std::ifstream page(QUENLO_EXPORTER_PAGE);
    std::stringstream text;
    text << page.rdbuf();
    const std::string doc = text.str();
    const auto begin = doc.find(std::string("```\n") + LogsHeading);
    ASSERT_NE(begin, std::string::npos) << "no sample in " << QUENLO_EXPORTER_PAGE;
    const auto end = doc.find("```\n", begin + 4);
    ASSERT_NE(end, std::string::npos);
    const std::string sample = doc.substr(begin + 4, end - begin - 4);

    SimulatorProcess simulator;
    ExporterProcess exporter;
    const HttpAnswer answer =
        HttpGet(exporter.Port(), "/probe?target=127.0.0.1:" + std::to_string(simulator.Port()) +
                                     "&out4=1&debug=true");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(WithoutNumbers(sample), WithoutNumbers(answer.body));
}

} // namespace
