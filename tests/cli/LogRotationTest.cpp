// A watch's log rotated under it: by hand (rename and SIGHUP, truncation) and by Debian's
// logrotate running the recipes of docs/cli.md. No row may be lost and every file must begin
// with the header.
#include "ChildProcess.h"
#include "CliProcess.h"
#include "LogFiles.h"
#include "SimulatorProcess.h"
#include "WatchLogFormat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string Header(quenlo::watchlog::Header);
constexpr long Ticks = 24;

std::string Module(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Rows of a CSV log, its header checked and left out.
std::vector<std::vector<std::string>> RowsOf(const std::string& name, const std::string& text) {
    auto records = ParseCsv(text);
    EXPECT_FALSE(records.empty()) << name << " is empty";
    if (records.empty())
        return {};
    EXPECT_EQ(records.front(), ParseCsv(Header).front())
        << name << " does not begin with the header";
    records.erase(records.begin());
    for (const auto& record : records)
        EXPECT_EQ(record.size(), 6u) << name << ": a row cut or a header in its middle";
    return records;
}

bool WaitFor(const std::function<bool()>& condition) {
    for (int wait = 0; wait < 500; ++wait) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::size_t RowCount(const std::string& path) {
    const auto records = ParseCsv(ReadAll(path));
    return records.empty() ? 0 : records.size() - 1;
}

// A watch of one simulated module, a tick every 0.2 s at the tick itself, Ticks rows in all.
class RotatedWatch : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {
            "watch",   Module(simulator_.Port()), "--every", "0.2", "--spread", "0",
            "--count", std::to_string(Ticks),     "--csv",   log_,  "--json",   json_};
        args.insert(args.end(), extra.begin(), extra.end());
        watch_.emplace(CliProgram(), args);
    }

    // Right after a row came, so that what the test does falls between two ticks.
    void WaitForRowsInLog(std::size_t rows) {
        ASSERT_TRUE(WaitFor([&] { return RowCount(log_) >= rows; }))
            << log_ << " holds " << RowCount(log_) << " rows";
    }

    // The watch ended by its --count as usual, its summary printed.
    void Finish() {
        ASSERT_EQ(watch_->WaitForExit(15s), 0) << watch_->Errors();
        EXPECT_NE(watch_->Errors().find(Module(simulator_.Port()) + "  samples "),
                  std::string::npos)
            << watch_->Errors();
    }

    // Every tick's row once, in time order, across the files from the oldest to the live one.
    void ExpectEveryRowOnce(const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> times;
        for (const auto& [name, text] : files) {
            const auto rows = RowsOf(name, text);
            EXPECT_FALSE(rows.empty()) << name << " holds no row";
            for (const auto& row : rows)
                times.push_back(row[0]);
        }
        EXPECT_EQ(times.size(), static_cast<std::size_t>(Ticks));
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());
    }

    SimulatorProcess simulator_{1, {"--quiet"}};
    TemporaryDirectory directory_;
    const std::string log_ = directory_.File("site.csv");
    const std::string json_ = directory_.File("site.jsonl");
    std::optional<ChildProcess> watch_;
};

TEST_F(RotatedWatch, SighupOpensTheLogsAgainAndANewFileGetsItsHeader) {
    Start();
    WaitForRowsInLog(3);
    std::filesystem::rename(log_, log_ + ".1");
    std::filesystem::rename(json_, json_ + ".1");
    watch_->Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return RowCount(log_) >= 2; })) << watch_->Errors();
    Finish();
    EXPECT_EQ(watch_->Errors().find("SIGHUP"), std::string::npos) << watch_->Errors();
    ExpectEveryRowOnce({{"site.csv.1", ReadAll(log_ + ".1")}, {"site.csv", ReadAll(log_)}});
    const auto jsonLines = [](const std::string& text) {
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(jsonLines(ReadAll(json_ + ".1")) + jsonLines(ReadAll(json_)), Ticks);
}

TEST_F(RotatedWatch, ALogTruncatedUnderTheWatchBeginsWithTheHeaderAgain) {
    Start();
    WaitForRowsInLog(3);
    const std::string before = ReadAll(log_);
    ASSERT_EQ(truncate(log_.c_str(), 0), 0);
    Finish();
    ExpectEveryRowOnce({{"before the truncation", before}, {"site.csv", ReadAll(log_)}});
}

TEST_F(RotatedWatch, ALogThatCannotBeOpenedAgainIsNamedAndTheOldOneKept) {
    Start();
    WaitForRowsInLog(3);
    std::filesystem::rename(log_, log_ + ".1");
    std::filesystem::create_directory(log_); // the name now holds what no log can be
    watch_->Signal(SIGHUP);
    Finish();
    EXPECT_NE(watch_->Errors().find("quenlo-cli: SIGHUP: " + log_ +
                                    ": Is a directory; the rows go"
                                    " on into the file opened before"),
              std::string::npos)
        << watch_->Errors();
    ExpectEveryRowOnce({{"site.csv.1", ReadAll(log_ + ".1")}});
}

// The fenced block of docs/cli.md that holds the word, with the page's paths made the test's.
std::string Recipe(const std::string& word, const std::string& log, const std::string& pidFile) {
    const std::string page = ReadAll(CLI_PAGE);
    const std::regex block("```\\n(/var/log/quenlo/site\\.csv \\{\\n[^`]*\\})\\n```");
    for (std::sregex_iterator it(page.begin(), page.end(), block), end; it != end; ++it) {
        std::string recipe = (*it)[1];
        if (recipe.find(word) == std::string::npos)
            continue;
        recipe = std::regex_replace(recipe, std::regex("/var/log/quenlo/site\\.csv"), log);
        return std::regex_replace(recipe, std::regex("/run/quenlo-watch\\.pid"), pidFile);
    }
    ADD_FAILURE() << "no logrotate recipe with " << word << " in " << CLI_PAGE;
    return {};
}

std::string Logrotate() {
    return std::filesystem::exists("/usr/sbin/logrotate") ? "/usr/sbin/logrotate" : "logrotate";
}

std::string Gunzipped(const std::string& path) {
    ChildProcess gzip("gzip", {"-dc", path});
    EXPECT_EQ(gzip.WaitForExit(5s), 0) << gzip.Errors();
    return gzip.Output();
}

class LogRotation : public RotatedWatch, public ::testing::WithParamInterface<const char*> {
protected:
    // logrotate -f: rotates now, whatever "daily" says.
    void Rotate() {
        ChildProcess logrotate(Logrotate(), {"-f", "-s", directory_.File("state"), config_});
        ASSERT_EQ(logrotate.WaitForExit(10s), 0) << logrotate.Errors() << logrotate.Output();
    }

    std::string config_ = directory_.File("quenlo-watch.conf");
};

// The log (CSV and JSON Lines) rotated twice: once to site.csv.1, then, with delaycompress,
// site.csv.1 to site.csv.2.gz.
TEST_P(LogRotation, NoRowIsLostAndEveryFileBeginsWithTheHeader) {
    const std::string pidFile = directory_.File("watch.pid");
    {
        std::ofstream(config_) << Recipe(GetParam(), log_, pidFile) << "\n"
                               << Recipe(GetParam(), json_, pidFile) << "\n";
    }
    chmod(config_.c_str(), 0644); // logrotate ignores a configuration that others may write
    Start({"--pid-file", pidFile});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(pidFile); }));
    WaitForRowsInLog(3);
    Rotate();
    WaitForRowsInLog(3);
    Rotate();
    WaitForRowsInLog(3);
    Finish();
    EXPECT_FALSE(std::filesystem::exists(pidFile));
    ExpectEveryRowOnce({{"site.csv.2.gz", Gunzipped(log_ + ".2.gz")},
                        {"site.csv.1", ReadAll(log_ + ".1")},
                        {"site.csv", ReadAll(log_)}});

    // The next watch appends to the live file under its header.
    const CliResult next = RunCli(
        {"watch", Module(simulator_.Port()), "--count", "1", "--every", "0.2", "--csv", log_});
    EXPECT_EQ(next.exitCode, 0) << next.errors;
}

INSTANTIATE_TEST_SUITE_P(Recipes, LogRotation, ::testing::Values("postrotate", "copytruncate"),
                         [](const auto& param) {
                             return std::string(param.param) == "postrotate" ? "CreateAndSighup"
                                                                             : "CopyTruncate";
                         });

} // namespace
