// The daemons' log lines as the Prometheus exporters write them, in both formats: each value
// quoted and escaped where it must be, UTF-8 kept, and every JSON line one that a JSON reader
// takes back to the same texts.
#include "StructuredLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
using quenlo::common::LogFormat;
using quenlo::common::LogLevel;
using quenlo::common::StructuredLog;

namespace {

// 2027-01-02T03:04:05.678Z
const auto At = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798859045678));

struct Escaping {
    const char* name;
    std::string value;
    std::string logfmt;   // the value as logfmt writes it
    std::string json;     // the value as JSON writes it
    std::string readBack; // what a JSON reader gets back
};

void PrintTo(const Escaping& escaping, std::ostream* out) {
    *out << escaping.name;
}

class LogValue : public ::testing::TestWithParam<Escaping> {};

TEST_P(LogValue, IsQuotedAndEscapedWhereItMustBe) {
    const Escaping& c = GetParam();
    StructuredLog logfmt(LogLevel::Debug, LogFormat::Logfmt);
    EXPECT_EQ(logfmt.Format(At, LogLevel::Info, "m", {{"k", c.value}}),
              "ts=2027-01-02T03:04:05.678Z level=info msg=m k=" + c.logfmt);
    StructuredLog json(LogLevel::Debug, LogFormat::Json);
    const std::string line = json.Format(At, LogLevel::Warn, "m", {{"k", c.value}});
    EXPECT_EQ(line,
              R"({"ts":"2027-01-02T03:04:05.678Z","level":"warn","msg":"m","k":)" + c.json + "}");
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed.at("k").get<std::string>(), c.readBack);
    EXPECT_EQ(parsed.at("level"), "warn");
}

INSTANTIATE_TEST_SUITE_P(
    Values, LogValue,
    ::testing::Values(
        Escaping{"Plain", "127.0.0.1:2000", "127.0.0.1:2000", R"("127.0.0.1:2000")",
                 "127.0.0.1:2000"},
        Escaping{"Empty", "", R"("")", R"("")", ""},
        Escaping{"Blank", "a b", R"("a b")", R"("a b")", "a b"},
        Escaping{"Quote", R"(say "hi")", R"("say \"hi\"")", R"("say \"hi\"")", R"(say "hi")"},
        Escaping{"QuoteAlone", R"(a"b)", R"("a\"b")", R"("a\"b")", R"(a"b)"},
        Escaping{"Equals", "a=b", R"("a=b")", R"("a=b")", "a=b"},
        // A backslash alone needs no quotes in logfmt; inside quotes it is doubled.
        Escaping{"Backslash", R"(\x07)", R"(\x07)", R"("\\x07")", R"(\x07)"},
        Escaping{"BackslashQuoted", R"(a \x07)", R"("a \\x07")", R"("a \\x07")", R"(a \x07)"},
        Escaping{"LineBreaks", "a\r\nb\tc", R"("a\r\nb\tc")", R"("a\r\nb\tc")", "a\r\nb\tc"},
        Escaping{"ControlBytes", "a\x01"s + '\0' + "\x1f\x7f", R"("a\u0001\u0000\u001f\u007f")",
                 R"("a\u0001\u0000\u001f\u007f")", "a\x01"s + '\0' + "\x1f\x7f"},
        Escaping{"Utf8Kept", "Connexion refusée à 23 °C", R"("Connexion refusée à 23 °C")",
                 R"("Connexion refusée à 23 °C")", "Connexion refusée à 23 °C"},
        Escaping{"Utf8Unquoted", "Délai", "Délai", R"("Délai")", "Délai"},
        Escaping{"FourBytes", "\xF0\x9F\x8C\xA1", "\xF0\x9F\x8C\xA1", "\"\xF0\x9F\x8C\xA1\"",
                 "\xF0\x9F\x8C\xA1"},
        // Bytes that are not UTF-8 (a Windows-1252 é, a cut sequence, an overlong slash, a
        // surrogate) are each shown as U+FFFD, so that every line stays UTF-8.
        Escaping{"Windows1252", "d\xE9lai", "\"d\xEF\xBF\xBDlai\"", "\"d\xEF\xBF\xBDlai\"",
                 "d\xEF\xBF\xBDlai"},
        Escaping{"CutSequence", "a\xC3", "\"a\xEF\xBF\xBD\"", "\"a\xEF\xBF\xBD\"", "a\xEF\xBF\xBD"},
        Escaping{"Overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"",
                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Escaping{"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(StructuredLog, MessageAndFieldsInTheirOrder) {
    StructuredLog logfmt(LogLevel::Info, LogFormat::Logfmt);
    EXPECT_EQ(
        logfmt.Format(At, LogLevel::Error, "Listening on",
                      {{"address", "[::1]:9861"}, {"tls", "false"}}),
        R"(ts=2027-01-02T03:04:05.678Z level=error msg="Listening on" address=[::1]:9861 tls=false)");
    StructuredLog json(LogLevel::Info, LogFormat::Json);
    EXPECT_EQ(json.Format(At, LogLevel::Debug, "Stopped", {}),
              R"({"ts":"2027-01-02T03:04:05.678Z","level":"debug","msg":"Stopped"})");
}

TEST(StructuredLog, LevelsAndFormatsAreTheExportersWords) {
    EXPECT_EQ(quenlo::common::ParseLogLevel("debug"), LogLevel::Debug);
    EXPECT_EQ(quenlo::common::ParseLogLevel("info"), LogLevel::Info);
    EXPECT_EQ(quenlo::common::ParseLogLevel("warn"), LogLevel::Warn);
    EXPECT_EQ(quenlo::common::ParseLogLevel("error"), LogLevel::Error);
    EXPECT_EQ(quenlo::common::ParseLogLevel("INFO"), std::nullopt);
    EXPECT_EQ(quenlo::common::ParseLogLevel("warning"), std::nullopt);
    EXPECT_EQ(quenlo::common::ParseLogFormat("logfmt"), LogFormat::Logfmt);
    EXPECT_EQ(quenlo::common::ParseLogFormat("json"), LogFormat::Json);
    EXPECT_EQ(quenlo::common::ParseLogFormat("text"), std::nullopt);
    StructuredLog log(LogLevel::Warn, LogFormat::Logfmt);
    EXPECT_FALSE(log.Enabled(LogLevel::Info));
    EXPECT_TRUE(log.Enabled(LogLevel::Warn));
    EXPECT_TRUE(log.Enabled(LogLevel::Error));
}

// Loops on several threads share one log: each line arrives whole, below the level none.
TEST(StructuredLog, LinesFromSeveralThreadsArriveWhole) {
    int pipe[2];
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    constexpr int Threads = 4;
    constexpr int Lines = 200;
    std::string read;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<std::size_t>(got));
    });
    {
        StructuredLog log(LogLevel::Info, LogFormat::Json, pipe[1]);
        // Longer than a pipe's atomic write, so that only the lock keeps the lines whole.
        const std::string long_(8192, 'x');
        std::vector<std::thread> writers;
        for (int t = 0; t < Threads; ++t)
            writers.emplace_back([&log, &long_, t] {
                for (int i = 0; i < Lines; ++i) {
                    log.Write(LogLevel::Info, "line",
                              {{"thread", std::to_string(t)}, {"x", long_}});
                    log.Write(LogLevel::Debug, "dropped");
                }
            });
        for (auto& writer : writers)
            writer.join();
    }
    close(pipe[1]);
    reader.join();
    close(pipe[0]);
    int count = 0;
    for (std::size_t at = 0; at < read.size();) {
        const std::size_t end = read.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const auto line = nlohmann::json::parse(read.substr(at, end - at));
        EXPECT_EQ(line.at("msg"), "line");
        EXPECT_EQ(line.at("x").get<std::string>().size(), 8192u);
        ++count;
        at = end + 1;
    }
    EXPECT_EQ(count, Threads * Lines);
}

} // namespace
