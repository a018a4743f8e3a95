// watch as a real process: the grid of rows it writes, how it survives a module that goes away,
// and how it ends.
#include "ChildProcess.h"
#include "CliProcess.h"
#include "LogFiles.h"
#include "LogTime.h"
#include "RefusingPort.h"
#include "ScriptedModule.h"
#include "SimulatorProcess.h"
#include "WatchLogFormat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// Each test sets up modules on loopback ports, runs watch against them in a child process, then
// compares its exit code, standard error and parsed rows with what those modules did. Rows are
// read by position: 0 time, 1 module, 2 reply, 3 temperature, 4 round trip, 5 error, with the
// header as record 0 of a CSV log. Simulators serve the plain cases, while a scripted module gives
// an exact exchange and needs its whole script before Start. RunCli serves runs that end by
// themselves; ChildProcess is used where a shell must set limits first or a signal must be sent
// midway.
const std::string Header(quenlo::watchlog::Header);

// The same text serves as the command line's argument and as the value expected in the module
// column, so the tests can compare the two directly.
std::string Module(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

TEST(WatchCommand, SeveralModulesGiveAFullGridInCsvAndJson) {
    SimulatorProcess simulator(2, {"--quiet"});
    RefusingPort refusing;
    TemporaryDirectory directory;
    const std::string csv = directory.File("log.csv");
    const std::string json = directory.File("log.jsonl");
    const std::vector<std::string> modules = {
        Module(simulator.Ports()[0]), Module(simulator.Ports()[1]), Module(refusing.Port())};
    const CliResult result = RunCli({"watch", modules[0], modules[1], modules[2], "--every", "0.1",
                                     "--count", "3", "--csv", csv, "--json", json});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "");

    const auto records = ParseCsv(ReadAll(csv));
    // One header and a row for each of 3 modules at each of 3 ticks, 10 records: the refusing
    // module gets its rows too.
    ASSERT_EQ(records.size(), 1u + 3 * 3);
    // The constant has no line end of its own, so one is added before it is parsed as a record.
    EXPECT_EQ(records[0], ParseCsv(Header + "\r\n")[0]);
    std::ifstream jsonFile(json);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(jsonFile, line);)
        lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 3u * 3);

    std::map<std::string, int> rowsPerModule;
    // JSON Lines has no header, so line i pairs with CSV record i + 1; this also requires both
    // logs to hold the same rows in the same order.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& record = records[i + 1];
        const auto& line = lines[i];
        // Fatal, because the checks below index up to field 5.
        ASSERT_EQ(record.size(), 6u);
        ++rowsPerModule[record[1]];
        EXPECT_EQ(line["time"], record[0]);
        EXPECT_EQ(line["module"], record[1]);
        // The time has a fixed width of 24 characters, milliseconds included even when they are
        // zero.
        EXPECT_EQ(record[0].size(), "2024-01-01T00:00:00.000Z"s.size()) << record[0];
        EXPECT_TRUE(record[0].ends_with('Z'));
        if (record[1] == modules[2]) {
            EXPECT_TRUE(line["reply"].is_null() && line["temperature_c"].is_null() &&
                        line["rtt_ms"].is_null());
            // Either text may stand in a given row: a tick finds the connection refused, or falls
            // while watch is still waiting before its next attempt.
            EXPECT_TRUE(record[5] == "Erreur de socket # 10061 Connexion refus\u00E9e." ||
                        record[5] == "missed: waiting to reconnect")
                << record[5];
            EXPECT_EQ(line["error"], record[5]);
        } else {
            EXPECT_EQ(record[2], record[3]); // the simulator answers a bare number
            EXPECT_DOUBLE_EQ(line["temperature_c"].get<double>(), std::stod(record[3]));
            EXPECT_GE(line["rtt_ms"].get<double>(), 0.0);
            EXPECT_EQ(record[5], "");
            EXPECT_TRUE(line["error"].is_null());
        }
    }
    for (const auto& module : modules) {
        EXPECT_EQ(rowsPerModule[module], 3) << module;
        EXPECT_NE(result.errors.find(module + "  samples "), std::string::npos) << result.errors;
    }
    // The summary goes to standard error, which leaves standard output free for the rows when a
    // log is written to "-".
    EXPECT_NE(result.errors.find(modules[0] + "  samples 3  failed 0  missed 0"),
              std::string::npos);
    // Of the three ticks, two end in a refusal and one falls in the wait between attempts: 2
    // failed + 1 missed = 3 rows, with no sample.
    EXPECT_NE(result.errors.find(modules[2] + "  samples 0  failed 2  missed 1"),
              std::string::npos);
}

TEST(WatchCommand, AppendsUnderOneHeaderAndRefusesAnotherFile) {
    SimulatorProcess simulator;
    TemporaryDirectory directory;
    const std::string csv = directory.File("log.csv");
    // Both runs share these arguments, so the second one opens a file that already holds a header
    // and a row.
    const std::vector<std::string> args = {
        "watch", Module(simulator.Port()), "--count", "1", "--csv", csv};
    ASSERT_EQ(RunCli(args).exitCode, 0);
    ASSERT_EQ(RunCli(args).exitCode, 0);
    const auto records = ParseCsv(ReadAll(csv));
    // One header and one row from each run; a header repeated by the second run would make 4.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0][0], "time");
    EXPECT_EQ(records[2][1], Module(simulator.Port()));

    const std::string foreign = directory.File("other.csv");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // watch opens the file.
    std::ofstream(foreign) << "date,value\n2024,1\n";
    const CliResult refused =
        RunCli({"watch", Module(simulator.Port()), "--count", "1", "--csv", foreign});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.errors.find("its header is \"date,value\""), std::string::npos)
        << refused.errors;
    // The refusal must come before anything is appended: the other file keeps its exact bytes.
    EXPECT_EQ(ReadAll(foreign), "date,value\n2024,1\n");

    // The log's directory does not exist, so opening fails. That is exit code 2, unlike the 5 of a
    // log that opens and then cannot be written.
    const CliResult unopenable = RunCli({"watch", Module(simulator.Port()), "--count", "1",
                                         "--json", directory.File("missing/log.jsonl")});
    EXPECT_EQ(unopenable.exitCode, 2);
    EXPECT_EQ(unopenable.output, "");
}

TEST(WatchCommand, ModuleThatClosesGivesAnErrorRowThenSamplesAgain) {
    ScriptedModule module;
    // The s suffix keeps the request's final NUL: the string has 7 characters, where a plain C
    // string would end after the 6 of "Temp=?". This first connection answers once and then
    // closes.
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n").Close();
    module.NextConnection().Greet("Bonjour\r\n");
    // The second connection serves the last two ticks, and its first reply has a decimal comma.
    module.Expect("Temp=?\0"s).Send("22,0\r\n").Expect("Temp=?\0"s).Send("22.5\r\n");
    module.Start();
    const CliResult result =
        RunCli({"watch", Module(module.Port()), "--every", "0.2", "--count", "4", "--csv", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto records = ParseCsv(result.output);
    ASSERT_EQ(records.size(), 5u) << result.output;
    EXPECT_EQ(records[1][3], "21.5");
    // The closed connection costs exactly one tick: it is logged as an error row, and the next
    // tick already samples over a new connection.
    EXPECT_EQ(records[2][5], "La connexion s'est termin\u00E9e proprement.");
    // The reply column keeps the module's own text, comma included, while the temperature column
    // has a decimal point whatever the module sent.
    EXPECT_EQ(records[3][2], "22,0");
    EXPECT_EQ(records[3][3], "22.0");
    EXPECT_EQ(records[4][3], "22.5");
    EXPECT_TRUE(module.Done());
}

TEST(WatchCommand, ReplyBeyondADoubleIsASampleWithoutTemperature) {
    ScriptedModule module;
    // A 1 and 400 zeros is 1e400, well-formed as a number but beyond the largest double, about
    // 1.8e308.
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("1" + std::string(400, '0') + "\r\n");
    module.Expect("Temp=?\0"s).Send("21.5\r\n");
    module.Start();
    TemporaryDirectory directory;
    const std::string json = directory.File("log.jsonl");
    const CliResult result = RunCli({"watch", Module(module.Port()), "--every", "0.2", "--count",
                                     "2", "--csv", "-", "--json", json});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto records = ParseCsv(result.output);
    ASSERT_EQ(records.size(), 3u) << result.output;
    // The reply is logged in full, all 401 digits, even though no temperature comes of it.
    EXPECT_EQ(records[1][2].size(), 401u);
    EXPECT_EQ(records[1][3], "");
    // An empty error makes the row a sample: the exchange itself succeeded, and only the value
    // cannot be held.
    EXPECT_EQ(records[1][5], "");
    EXPECT_EQ(records[2][3], "21.5");
    std::ifstream jsonFile(json);
    std::string first;
    std::getline(jsonFile, first);
    EXPECT_TRUE(nlohmann::json::parse(first)["temperature_c"].is_null());
    EXPECT_TRUE(module.Done()); // one connection for both
}

TEST(WatchCommand, FullDiskEndsTheLogAtAWholeRowWithExitFiveAndTheSummary) {
    SimulatorProcess simulator(1, {"--quiet"});
    const std::string module = Module(simulator.Port());

    // /dev/full opens normally and refuses each write, so the CSV header is the first thing to
    // fail.
    const CliResult noHeader = RunCli({"watch", module, "--count", "1", "--csv", "/dev/full"});
    EXPECT_EQ(noHeader.exitCode, 5);
    // Compared whole: when not even the header could be written, there is no summary and no word
    // of a last whole row.
    EXPECT_EQ(noHeader.errors, "quenlo-cli: /dev/full: No space left on device\n");

    // JSON Lines has no header, so here the first write to fail is a row's, with sampling under
    // way. The summary is therefore expected, and the disk's error after it.
    const CliResult noRow =
        RunCli({"watch", module, "--every", "0.05", "--count", "100", "--json", "/dev/full"});
    EXPECT_EQ(noRow.exitCode, 5);
    EXPECT_NE(noRow.errors.find(module + "  samples "), std::string::npos) << noRow.errors;
    EXPECT_TRUE(noRow.errors.ends_with(
        "quenlo-cli: /dev/full: No space left on device; the log ends at its last whole row\n"))
        << noRow.errors;

    // A file size limit stops a row part way through, as a disk filling up does.
    TemporaryDirectory directory;
    const std::string csv = directory.File("log.csv");
    // Ignoring SIGXFSZ lasts through exec, so passing the limit makes the write fail with an error
    // instead of killing the process. The limit is one block, 512 or 1024 bytes depending on the
    // shell; the times of 100 rows alone take 2400, so it is reached. $0 is the program and $@ its
    // arguments.
    ChildProcess limited("/bin/sh",
                         {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", CliProgram(),
                          "watch", module, "--every", "0.05", "--count", "100", "--csv", csv});
    ASSERT_EQ(limited.WaitForExit(15s), 5) << limited.Errors();
    const std::string text = ReadAll(csv);
    // A row cut by the limit must not stay in the file: the text ends with a row's line end.
    EXPECT_TRUE(text.ends_with("\r\n"));
    const auto records = ParseCsv(text);
    EXPECT_GT(records.size(), 2u);
    // Header and 100 rows would be 101 records, so fewer shows that the failure ended the run
    // early.
    EXPECT_LT(records.size(), 101u);
    for (const auto& record : records)
        EXPECT_EQ(record.size(), 6u);
    EXPECT_NE(limited.Errors().find(module + "  samples "), std::string::npos);
    EXPECT_NE(limited.Errors().find("quenlo-cli: " + csv + ": File too large;"), std::string::npos)
        << limited.Errors();
}

TEST(WatchCommand, TargetsFileModulesAreWatchedWithThoseOfTheCommandLine) {
    SimulatorProcess simulator(3, {"--quiet"});
    const auto& ports = simulator.Ports();
    TemporaryDirectory directory;
    const std::string targets = directory.File("site.txt");
    // The file mixes what the reader has to skip or trim: a comment line, an empty line, leading
    // blanks and a comment after an address.
    std::ofstream(targets) << "# site\n"
                           << Module(ports[0]) << "\n\n  " << Module(ports[1]) << "  # east wall\n";
    const CliResult result =
        RunCli({"watch", "--targets", targets, Module(ports[2]), "--count", "1", "--csv", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // A multiset ignores the order of the rows within the tick but still shows a module watched
    // twice. The loop takes the header too, hence the expected "module".
    std::multiset<std::string> watched;
    for (const auto& record : ParseCsv(result.output))
        watched.insert(record[1]);
    EXPECT_EQ(watched, (std::multiset<std::string>{"module", Module(ports[0]), Module(ports[1]),
                                                   Module(ports[2])}));

    const std::string wrong = directory.File("wrong.txt");
    std::ofstream(wrong) << Module(ports[0]) << "\n127.0.0.1:0\n";
    const CliResult refused = RunCli({"watch", "--targets", wrong, "--count", "1"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.errors.starts_with("quenlo-cli: " + wrong + ":2: ")) << refused.errors;
}

// The bridge's names do not change watch's rows: logs and quenlo-plot go on with HOST:PORT.
TEST(WatchCommand, ANamedTargetsLineIsLoggedByItsAddress) {
    SimulatorProcess simulator(2, {"--quiet"});
    const auto& ports = simulator.Ports();
    TemporaryDirectory directory;
    const std::string targets = directory.File("site.txt");
    // One named line and one bare address, to show that both forms can stand in the same file.
    std::ofstream(targets) << "boiler-room = " << Module(ports[0]) << " # moved in May\n"
                           << Module(ports[1]) << "\n";
    const CliResult result = RunCli({"watch", "--targets", targets, "--count", "1", "--csv", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::multiset<std::string> watched;
    for (const auto& record : ParseCsv(result.output))
        watched.insert(record[1]);
    EXPECT_EQ(watched, (std::multiset<std::string>{"module", Module(ports[0]), Module(ports[1])}));

    const std::string wrong = directory.File("wrong.txt");
    // The blank inside the name is what is refused here; the address after it is valid.
    std::ofstream(wrong) << Module(ports[0]) << "\nboiler room = " << Module(ports[1]) << "\n";
    const CliResult refused = RunCli({"watch", "--targets", wrong, "--count", "1"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.errors.starts_with("quenlo-cli: " + wrong +
                                           ":2: the name \"boiler room\" takes only"))
        << refused.errors;
}

TEST(WatchCommand, SilentModuleGivesAMissedRowThenTheReadTimeout) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n").StaySilent(2s);
    module.Start();
    // The second tick falls 100 ms after the first and the time-out 150 ms after the request, so
    // the second tick finds the exchange still running. Both come well within the module's 2 s of
    // silence.
    const CliResult result = RunCli({"watch", Module(module.Port()), "--every", "0.1", "--count",
                                     "2", "--read-timeout", "150", "--csv", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto records = ParseCsv(result.output);
    ASSERT_EQ(records.size(), 3u) << result.output;
    // The read time-out's row has the time of its request, at the first tick: it comes first.
    EXPECT_EQ(records[1][5], "D\u00E9lai de lecture");
    EXPECT_EQ(records[2][5], "missed: the previous exchange is still running");
    // The times have one fixed-width format in UTC, so comparing them as text compares them as
    // moments.
    EXPECT_LT(records[1][0], records[2][0]);
}

// A silent module's read time-outs beside modules that answer: every row in time order, though
// each time-out is known only after the rows of the ticks that fell meanwhile; and the summary
// counts what the log holds, in its words: a failed exchange, a missed tick.
TEST(WatchCommand, RowsAreInTimeOrderAndTheSummaryCountsThemByTheirKind) {
    ScriptedModule silent;
    silent.Greet("Bonjour\r\n").StaySilent(10s);
    silent.Start();
    SimulatorProcess simulator(2, {"--quiet"});
    RefusingPort refusing;
    const std::vector<std::string> modules = {Module(silent.Port()), Module(simulator.Ports()[0]),
                                              Module(simulator.Ports()[1]),
                                              Module(refusing.Port())};
    // A request unanswered for 350 ms is still running at the next three ticks, 100, 200 and 300
    // ms later. Eight ticks thus give the silent module both failed and missed rows.
    const CliResult result =
        RunCli({"watch", modules[0], modules[1], modules[2], modules[3], "--every", "0.1",
                "--count", "8", "--read-timeout", "350", "--csv", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto records = ParseCsv(result.output);
    ASSERT_EQ(records.size(), 1u + 4 * 8) << result.output;
    std::map<std::string, std::map<quenlo::watchlog::RowKind, int>> kinds;
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (i > 1) {
            // Equal times are allowed, as two modules' requests can leave within the same
            // millisecond.
            EXPECT_LE(records[i - 1][0], records[i][0]) << "row " << i << " comes too late";
        }
        // The kind comes from the error text alone. A count starts at zero when its key is first
        // used, so a kind without rows compares as 0 below.
        ++kinds[records[i][1]][quenlo::watchlog::KindOfRow(records[i][5])];
    }
    using quenlo::watchlog::RowKind;
    EXPECT_GT(kinds[modules[0]][RowKind::Failed], 0);
    EXPECT_GT(kinds[modules[0]][RowKind::Missed], 0);
    // The answering module has a sample at every tick: its silent neighbour must not hold it up.
    EXPECT_EQ(kinds[modules[1]][RowKind::Sample], 8);
    for (const auto& module : modules) {
        // The expected counts are taken from the log, not fixed, since the split between failed
        // and missed depends on timing.
        const std::string counts = module + "  samples " +
                                   std::to_string(kinds[module][RowKind::Sample]) + "  failed " +
                                   std::to_string(kinds[module][RowKind::Failed]) + "  missed " +
                                   std::to_string(kinds[module][RowKind::Missed]);
        EXPECT_NE(result.errors.find(counts), std::string::npos) << counts << "\n" << result.errors;
    }
}

TEST(WatchCommand, InterruptEndsWithExitZeroWholeRowsAndTheSummary) {
    SimulatorProcess simulator(1, {"--quiet"});
    TemporaryDirectory directory;
    const std::string csv = directory.File("log.csv");
    // Without --count the run has no end of its own, so only the signal stops it.
    ChildProcess watch(CliProgram(),
                       {"watch", Module(simulator.Port()), "--every", "0.05", "--csv", csv});
    // Waits for the header and three rows before interrupting, for at most 100 × 50 ms = 5 s.
    for (int wait = 0; wait < 100 && ParseCsv(ReadAll(csv)).size() < 4; ++wait)
        std::this_thread::sleep_for(50ms);
    watch.Signal(SIGINT);
    ASSERT_EQ(watch.WaitForExit(5s), 0);
    const std::string text = ReadAll(csv);
    EXPECT_TRUE(text.ends_with("\r\n"));
    const auto records = ParseCsv(text);
    // At least, not exactly: rows may still be added between the last look at the file and the
    // signal.
    ASSERT_GE(records.size(), 4u);
    for (const auto& record : records)
        EXPECT_EQ(record.size(), 6u);
    EXPECT_NE(watch.Errors().find(Module(simulator.Port()) + "  samples "), std::string::npos);
}

// Milliseconds since the epoch of each row's time, per module.
std::map<std::string, std::vector<std::int64_t>> RowTimes(const std::string& csv) {
    std::map<std::string, std::vector<std::int64_t>> times;
    const auto records = ParseCsv(csv);
    // Starts after the header. Each module's times keep the order of the rows, which lets callers
    // subtract neighbours to get the interval.
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i][5], "") << "row " << i << " is not a sample";
        times[records[i][1]].push_back(*quenlo::watchlog::ParseLogTime(records[i][0]));
    }
    return times;
}

// --spread 0: every module's request leaves at the tick itself, a whole second on the clock.
TEST(WatchCommand, SpreadZeroSamplesEveryModuleAtTheTick) {
    SimulatorProcess simulator(3, {"--quiet"});
    const auto& ports = simulator.Ports();
    const CliResult result = RunCli({"watch", Module(ports[0]), Module(ports[1]), Module(ports[2]),
                                     "--count", "2", "--spread", "0", "--csv", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto times = RowTimes(result.output);
    ASSERT_EQ(times.size(), 3u) << result.output;
    for (const auto& [module, sent] : times) {
        ASSERT_EQ(sent.size(), 2u) << module;
        // Ticks fall on whole seconds, so the remainder is the delay after the tick: a time ending
        // in 012 ms left 12 ms late. Up to 100 ms is allowed for a busy machine.
        for (const auto time : sent)
            EXPECT_LT(time % 1000, 100)
                << module << " sent " << time % 1000 << " ms after its tick";
    }
}

// With the default spread each module keeps its own moment within the first half of every tick:
// its rows stay one interval apart, and the modules are not all asked at once.
TEST(WatchCommand, RowsStayARegularGridWithTheDefaultSpread) {
    // In milliseconds, the same interval as the "0.4" passed to --every below; the two must change
    // together.
    constexpr std::int64_t Every = 400;
    SimulatorProcess simulator(6, {"--quiet"});
    std::vector<std::string> args = {"watch", "--every", "0.4", "--count", "4", "--csv", "-"};
    for (const auto port : simulator.Ports())
        args.push_back(Module(port));
    const CliResult result = RunCli(args);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const auto times = RowTimes(result.output);
    ASSERT_EQ(times.size(), 6u) << result.output;
    std::set<std::int64_t> offsets;
    for (const auto& [module, sent] : times) {
        ASSERT_EQ(sent.size(), 4u) << module;
        // Ticks fall on multiples of the interval since the epoch, so the remainder is the
        // module's own moment: 1700000000530 % 400 = 130 ms. It must be below 200 + 50, half the
        // interval and a margin for delays.
        const std::int64_t offset = sent[0] % Every;
        EXPECT_LT(offset, Every / 2 + 50) << module;
        // Grouped in steps of 10 ms, so that 130 and 134 both count as 13 and a little jitter does
        // not pass for spreading.
        offsets.insert(offset / 10);
        for (std::size_t tick = 1; tick < sent.size(); ++tick)
            EXPECT_NEAR(static_cast<double>(sent[tick] - sent[tick - 1]), Every, 50) << module;
    }
    // Two distinct groups among the six modules are enough; the exact moments are left open.
    EXPECT_GT(offsets.size(), 1u) << "every module asked at the same moment";
}

} // namespace
