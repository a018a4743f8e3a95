// quenlo-exporter's log as a site reads it on standard error, at each level and in each format:
// the start, the stop, the reloads and the refusals at info, one line per probe at debug only,
// every JSON line one that a JSON reader takes, a flood of refusals told at a bounded rate, and
// the sample lines of docs/exporter.md found in a real log.
#include "ExporterProcess.h"
#include "RefusingPort.h"
#include "SimulatorProcess.h"
#include "TlsClient.h"
#include "TlsSite.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace std::chrono_literals;

namespace {

using Record = std::map<std::string, std::string>;

constexpr ChildProcess::Duration ExitTimeout{5000};
constexpr ChildProcess::Duration LogTimeout{10000};

// One logfmt line: key=value pairs, a quoted value being a JSON string.
Record ReadLogfmt(const std::string& line) {
    // Walks the line once, with `at` on the first character of the next key. In `level=info
    // msg="Listening on"` the first pair ends at the space at index 10, so `at` becomes 11; the
    // second value runs from the quote at 15 to the one at 28. A key given twice keeps its last
    // value.
    Record record;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t equals = line.find('=', at);
        // Text left over without an equals sign throws rather than being dropped, and ReadLog
        // turns the throw into a test failure that shows the line.
        if (equals == std::string::npos)
            throw std::runtime_error("no '=' in: " + line);
        const std::string key = line.substr(at, equals - at);
        std::size_t end = equals + 1;
        std::string value;
        if (end < line.size() && line[end] == '"') {
            // A backslash takes the next character with it, so the escaped quote in `"a\"b"` does
            // not end the value. The step after the loop moves past the closing quote, since the
            // JSON parser needs both quotes to undo the escapes. A value never closed reaches the
            // parser without its last quote and throws there.
            for (++end; end < line.size() && line[end] != '"'; ++end)
                if (line[end] == '\\')
                    ++end;
            ++end;
            value =
                nlohmann::json::parse(line.substr(equals + 1, end - equals - 1)).get<std::string>();
        } else {
            end = line.find(' ', end);
            if (end == std::string::npos)
                end = line.size();
            value = line.substr(equals + 1, end - equals - 1);
        }
        record[key] = value;
        // Exactly one space is skipped between pairs; a second one would become the first
        // character of the next key.
        at = end < line.size() && line[end] == ' ' ? end + 1 : end;
    }
    return record;
}

// Takes a flat object whose values are all strings: get<std::string>() throws on a number, a
// boolean or a nested object. This is why the tests compare with "400" and "true" as text, and it
// gives both formats the same Record.
Record ReadJson(const std::string& line) {
    Record record;
    const auto parsed = nlohmann::json::parse(line);
    for (auto field = parsed.begin(); field != parsed.end(); ++field)
        record[field.key()] = field.value().get<std::string>();
    return record;
}

// Every line of the log; each must read whole in its format and carry ts, level and msg.
std::vector<Record> ReadLog(const std::string& text, const std::string& format) {
    std::vector<Record> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        Record record;
        // A line that cannot be read leaves the record empty, so the check for ts, level and msg
        // fails as well. The record is still added, which keeps the number of records equal to the
        // number of lines.
        EXPECT_NO_THROW(record = format == "json" ? ReadJson(line) : ReadLogfmt(line)) << line;
        EXPECT_TRUE(record.contains("ts") && record.contains("level") && record.contains("msg"))
            << line;
        records.push_back(std::move(record));
    }
    return records;
}

// The records whose fields hold every one given.
std::vector<Record> Matching(const std::vector<Record>& records, const Record& fields) {
    // Fields not asked for are ignored, and an empty `fields` matches every record. The log's
    // order is kept, so back() of the result is the latest match.
    std::vector<Record> found;
    for (const Record& record : records) {
        bool all = true;
        for (const auto& [key, value] : fields)
            all = all && record.contains(key) && record.at(key) == value;
        if (all)
            found.push_back(record);
    }
    return found;
}

struct LogCase {
    const char* level;
    const char* format;
};

void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.level << "_" << c.format;
}

// From the most talkative to the most severe; Shown compares positions in this list, so the order
// carries the meaning.
const std::vector<std::string> Levels{"debug", "info", "warn", "error"};

// True when a record of `level` is written by an exporter started at `chosen`. With "warn" chosen,
// "info" ranks 1 against 2 and is hidden, while "error" ranks 3 and is shown. Both words need to
// be in Levels, as one not found ranks after them all.
bool Shown(const std::string& chosen, const std::string& level) {
    const auto rank = [](const std::string& word) {
        return std::find(Levels.begin(), Levels.end(), word) - Levels.begin();
    };
    return rank(level) >= rank(chosen);
}

class ExporterLog : public ::testing::TestWithParam<LogCase> {};

// Runs the same short session at each level: one probe that succeeds, one that fails, one request
// refused, a SIGHUP and a SIGTERM. The expected number of each record then follows from Shown
// alone, so a line that is missing, doubled or written at too quiet a level fails the test.
TEST_P(ExporterLog, TellsWhatTheLevelShowsInItsFormat) {
    const LogCase& c = GetParam();
    SimulatorProcess simulator;
    const RefusingPort refusing;
    ExporterProcess exporter({"--log.level", c.level, "--log.format", c.format});
    const std::string live = "127.0.0.1:" + std::to_string(simulator.Port());
    const std::string dead = "127.0.0.1:" + std::to_string(refusing.Port());
    ASSERT_EQ(HttpGet(exporter.Port(), "/probe?target=" + live).status, 200);
    // A probe of a dead target is still answered with 200; its failure is told by the debug record
    // checked further down.
    ASSERT_EQ(HttpGet(exporter.Port(), "/probe?target=" + dead).status, 200);
    ASSERT_EQ(HttpGet(exporter.Port(), "/probe").status, 400);
    // With only errors shown the line about the reload is not written, and waiting for it would
    // run into the time-out; the signal is left out there too.
    if (Shown(c.level, "warn")) {
        exporter.Process().Signal(SIGHUP);
        ASSERT_TRUE(exporter.Process().WaitForErrors("nothing to reload", LogTimeout))
            << exporter.Process().Errors();
    }
    exporter.Process().Signal(SIGTERM);
    // The log is read only after the exit, so that the lines about stopping are in it.
    ASSERT_EQ(exporter.Process().WaitForExit(ExitTimeout), 0);

    const std::vector<Record> log = ReadLog(exporter.Process().Errors(), c.format);
    for (const Record& record : log)
        EXPECT_TRUE(Shown(c.level, record.at("level"))) << record.at("msg");
    const bool info = Shown(c.level, "info");
    const auto start = Matching(log, {{"level", "info"}, {"msg", "Starting quenlo-exporter"}});
    ASSERT_EQ(start.size(), info ? 1u : 0u);
    if (info) {
        EXPECT_EQ(start[0].at("version"), QUENLO_VERSION);
    }
    EXPECT_EQ(Matching(log, {{"msg", "Listening on"}, {"address", exporter.Address()}}).size(),
              info ? 1u : 0u);
    EXPECT_EQ(Matching(log, {{"msg", "Stopping"}, {"signal", "SIGTERM"}}).size(), info ? 1u : 0u);
    EXPECT_EQ(Matching(log, {{"msg", "Stopped"}}).size(), info ? 1u : 0u);
    const auto refused = Matching(log, {{"msg", "Request refused"}, {"status", "400"}});
    ASSERT_EQ(refused.size(), Shown(c.level, "warn") ? 1u : 0u);
    if (!refused.empty()) {
        EXPECT_EQ(refused[0].at("client"), "127.0.0.1");
        EXPECT_EQ(refused[0].at("path"), "/probe");
        EXPECT_EQ(refused[0].at("reason"), "the target is missing: /probe?target=HOST[:PORT]");
    }

    const bool debug = Shown(c.level, "debug");
    // Two, not three: the request without a target is refused before any probe is made.
    EXPECT_EQ(Matching(log, {{"msg", "Probe done"}}).size(), debug ? 2u : 0u);
    const auto success = Matching(
        log, {{"level", "debug"}, {"msg", "Probe done"}, {"target", live}, {"result", "success"}});
    ASSERT_EQ(success.size(), debug ? 1u : 0u);
    const auto failure = Matching(log, {{"level", "debug"},
                                        {"msg", "Probe done"},
                                        {"target", dead},
                                        {"result", "failure"},
                                        {"code", "connection_refused"}});
    ASSERT_EQ(failure.size(), debug ? 1u : 0u);
    if (debug) {
        EXPECT_FALSE(success[0].contains("code"));
        EXPECT_GT(std::stod(success[0].at("duration_seconds")), 0);
        EXPECT_EQ(failure[0].at("reason"), "Erreur de socket # 10061 Connexion refusée.");
        // Zero is accepted for a refused connection, while a successful probe must show some time
        // taken.
        EXPECT_GE(std::stod(failure[0].at("duration_seconds")), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(LevelsAndFormats, ExporterLog,
                         ::testing::Values(LogCase{"debug", "logfmt"}, LogCase{"debug", "json"},
                                           LogCase{"info", "logfmt"}, LogCase{"info", "json"},
                                           LogCase{"warn", "logfmt"}, LogCase{"error", "json"}),
                         [](const auto& test) {
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name, as in debug_logfmt.
                             return std::string(test.param.level) + "_" + test.param.format;
                         });

// A reload read and one refused, and a request without credentials, as JSON records.
TEST(ExporterLogReload, ReloadsAndTheirRefusalsAreTold) {
    // Declared before the exporter and so destroyed after it: the configuration file is read again
    // at each SIGHUP.
    const TlsSite site;
    ExporterProcess exporter(
        {"--web.config.file", site.WebConfig().string(), "--log.format", "json"});
    ASSERT_EQ(HttpsGet(exporter.Port(), "/metrics").status, 401);
    exporter.Process().Signal(SIGHUP);
    // The first reload must be finished before the file is overwritten, or it could read the
    // broken text. Waiting also keeps the two signals apart, since a SIGHUP sent while another is
    // pending is merged with it.
    ASSERT_TRUE(exporter.Process().WaitForErrors("web configuration read again", LogTimeout));
    // The temporary stream truncates the file and closes at the end of the statement, so the whole
    // broken text, a YAML list without its closing bracket, is on disk before the next signal.
    std::ofstream(site.WebConfig()) << "tls_server_config: [unclosed\n";
    exporter.Process().Signal(SIGHUP);
    ASSERT_TRUE(exporter.Process().WaitForErrors("in force is kept", LogTimeout));
    exporter.Process().Signal(SIGTERM);
    ASSERT_EQ(exporter.Process().WaitForExit(ExitTimeout), 0);

    const std::vector<Record> log = ReadLog(exporter.Process().Errors(), "json");
    EXPECT_EQ(Matching(log, {{"msg", "Listening on"}, {"tls", "true"}}).size(), 1u);
    EXPECT_EQ(Matching(log, {{"msg", "Request refused"},
                             {"status", "401"},
                             {"path", "/metrics"},
                             {"reason", "credentials needed"}})
                  .size(),
              1u);
    EXPECT_EQ(Matching(log, {{"level", "info"},
                             {"msg", "SIGHUP: web configuration read again"},
                             {"file", site.WebConfig().string()}})
                  .size(),
              1u);
    // The reload that worked names the same file but at info, so the level singles out the refused
    // one.
    const auto refused = Matching(log, {{"level", "error"}, {"file", site.WebConfig().string()}});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].at("msg"), "SIGHUP: refused; the web configuration in force is kept");
    EXPECT_FALSE(refused[0].at("err").empty());
}

// A client that sends refused requests without end fills no disk: after the burst, one line a
// second, the first after a gap counting what was left out.
TEST(ExporterLogFlood, RefusalsAreToldAtABoundedRate) {
    ExporterProcess exporter;
    const auto floodStart = std::chrono::steady_clock::now();
    constexpr int Flood = 100;
    for (int i = 0; i < Flood; ++i)
        ASSERT_EQ(HttpGet(exporter.Port(), "/nothing").status, 404);
    const double floodSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    // Reads the whole log anew at each call, so every count is current and every line is checked
    // as logfmt again.
    const auto told = [&] {
        return Matching(ReadLog(exporter.Process().Errors(), "logfmt"),
                        {{"msg", "Request refused"}, {"status", "404"}});
    };
    const std::size_t toldInFlood = told().size();
    EXPECT_GE(toldInFlood, 20u);
    // A burst of 20, one line for each whole second of the flood, and one for a second partly
    // gone: a flood of 2.5 seconds allows 23.
    EXPECT_LE(toldInFlood, 20u + static_cast<std::size_t>(floodSeconds) + 1) << floodSeconds;
    // One refused request now and then, until the throttle lets a line through.
    int more = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The pause is far shorter than the second between lines, so the loop sees the first new line
    // before a second one is due. The deadline ends it if none comes.
    while (told().size() == toldInFlood && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(HttpGet(exporter.Port(), "/nothing").status, 404);
        ++more;
        std::this_thread::sleep_for(100ms);
    }
    const auto lines = told();
    ASSERT_EQ(lines.size(), toldInFlood + 1) << exporter.Process().Errors();
    const Record& after = lines.back();
    const int total = Flood + more;
    EXPECT_EQ(after.at("refused_in_all"), std::to_string(total));
    // Each request was either told or left out, the last 1 being the new line itself. With 20 told
    // in the flood and 9 requests after it, the total is 109 and 88 were left out.
    EXPECT_EQ(after.at("left_out"), std::to_string(total - static_cast<int>(toldInFlood) - 1));
}

// The first code block after `heading` in docs/exporter.md.
std::string SampleAfter(const std::string& heading) {
    std::ifstream page(QUENLO_EXPORTER_PAGE);
    std::stringstream text;
    text << page.rdbuf();
    const std::string doc = text.str();
    const auto at = doc.find(heading);
    if (at == std::string::npos)
        return {};
    // Only a bare fence matches: one with a language after the backticks would be passed over and
    // the closing fence taken for the opening one. The 4 is the length of the fence with its
    // newline, so the sample starts on its first line.
    const auto begin = doc.find("```\n", at);
    const auto end = doc.find("```\n", begin + 4);
    return begin == std::string::npos || end == std::string::npos
               ? std::string()
               : doc.substr(begin + 4, end - begin - 4);
}

// The heading is searched for word for word in the page, so rewording it there means changing it
// here.
struct DocSample {
    const char* format;
    const char* heading;
};

class ExporterLogDocs : public ::testing::TestWithParam<DocSample> {};

// Each line the page shows is one the exporter writes for the same probes: the same level,
// message and fields, with the same values but for the times, revision, addresses and durations.
TEST_P(ExporterLogDocs, TheSampleLinesAreOnesTheExporterWrites) {
    const DocSample& c = GetParam();
    const std::vector<Record> sample = ReadLog(SampleAfter(c.heading), c.format);
    // A heading or code block not found gives an empty sample, which fails here instead of passing
    // with nothing compared.
    ASSERT_GE(sample.size(), 3u) << c.heading;
    SimulatorProcess simulator;
    const RefusingPort refusing;
    ExporterProcess exporter({"--log.level", "debug", "--log.format", c.format});
    HttpGet(exporter.Port(), "/probe?target=127.0.0.1:" + std::to_string(simulator.Port()));
    HttpGet(exporter.Port(), "/probe?target=127.0.0.1:" + std::to_string(refusing.Port()));
    HttpGet(exporter.Port(), "/probe");
    exporter.Process().Signal(SIGTERM);
    ASSERT_EQ(exporter.Process().WaitForExit(ExitTimeout), 0);
    const std::vector<Record> log = ReadLog(exporter.Process().Errors(), c.format);
    // These fields must be present in the written line, but their values are not compared.
    const std::set<std::string> varying{"ts", "revision", "address", "target", "duration_seconds"};
    for (const Record& shown : sample) {
        // Equal sizes together with every shown key being present mean the two lines have the same
        // fields, none extra on either side. The check goes one way: lines the exporter writes and
        // the page does not show are accepted.
        const bool found = std::any_of(log.begin(), log.end(), [&](const Record& written) {
            if (written.size() != shown.size())
                return false;
            for (const auto& [key, value] : shown)
                if (!written.contains(key) || (!varying.contains(key) && written.at(key) != value))
                    return false;
            return true;
        });
        EXPECT_TRUE(found) << shown.at("msg") << " is not written so:\n"
                           << exporter.Process().Errors();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ExporterLogDocs,
                         ::testing::Values(DocSample{"logfmt", "At `--log.level debug`"},
                                           DocSample{"json",
                                                     "and the same with `--log.format json`"}),
                         [](const auto& test) { return std::string(test.param.format); });

} // namespace
