// The command line read in-process: every number on it is finite and in its range.
#include "CliOptions.h"

#include <gtest/gtest.h>

using namespace quenlo::cli;

namespace {

// Puts the program name in front as argv[0]. The pointers in argv refer to the strings in args, so
// args must not change once they are collected.
ParsedCommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quenlo-cli");
    std::vector<const char*> argv;
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CliOptions, ANumberThatIsNotFiniteOrInItsRangeIsRefusedByItsOptionsName) {
    const std::pair<std::string, std::string> cases[] = {
        {"--every", "nan"},     {"--every", "inf"},        {"--every", "0"},
        {"--every", "-1"},      {"--every", "1e400"},      {"--every", ""},
        {"--every", " 1"},      {"--every", "1,5"},        {"--duration", "nan"},
        {"--duration", "-inf"}, {"--duration", "0"},       {"--count", "99999999999999999999"},
        {"--count", "0"},       {"--count", "1.5"},        {"--count", "0x10"},
        {"--count", "+3"},      {"--connect-timeout", ""}, {"--read-timeout", "2147483648"},
        {"--spread", "-1"},     {"--spread", "nan"},       {"--spread", "1.5"},
        {"--spread", "0x1"},
    };
    for (const auto& [option, value] : cases) {
        const ParsedCommandLine parsed = Parse({"watch", "127.0.0.1", option, value});
        EXPECT_FALSE(parsed.options) << option << " " << value;
        EXPECT_EQ(parsed.exitCode, 2) << option << " " << value;
        // The message goes on with the permitted range, which is not compared here.
        EXPECT_TRUE(parsed.standardError.starts_with("quenlo-cli: " + option + ": \"" + value +
                                                     "\" is not a number from "))
            << parsed.standardError;
    }
}

TEST(CliOptions, NumbersInTheirRangeAreTaken) {
    // The count and the read time-out are the largest 64-bit and 32-bit signed values, so both
    // upper limits are tested as included.
    const ParsedCommandLine parsed =
        Parse({"watch", "127.0.0.1", "--every", "0.05", "--duration", "1e9", "--count",
               "9223372036854775807", "--connect-timeout", "1", "--read-timeout", "2147483647"});
    // ASSERT ends the test on failure, because the next line dereferences options.
    ASSERT_TRUE(parsed.options) << parsed.standardError;
    const WatchSettings& watch = parsed.options->watch;
    EXPECT_EQ(watch.everySeconds, 0.05);
    EXPECT_EQ(watch.durationSeconds, 1e9);
    EXPECT_EQ(watch.count, 9223372036854775807L);
    // Without --spread the setting stays empty, which is distinct from a spread of 0.
    EXPECT_FALSE(watch.spreadSeconds);
    EXPECT_EQ(parsed.options->limits.connectTimeout.count(), 1);
    EXPECT_EQ(parsed.options->limits.readTimeout.count(), 2147483647);
}

// Every time option takes a duration with its unit; a bare number keeps the unit it always had.
TEST(CliOptions, TimeOptionsTakeDurationsWithUnitsAndBareNumbersInTheirOldUnit) {
    struct Case {
        std::vector<std::string> args;
        double everySeconds;
        double durationSeconds;
        long connectMs;
        long readMs;
    };
    const Case cases[] = {
        {{"--every", "10s", "--duration", "1m", "--connect-timeout", "300ms", "--read-timeout",
          "5s"},
         10,
         60,
         300,
         5000},
        {{"--every", "10", "--duration", "60", "--connect-timeout", "300", "--read-timeout",
          "5000"},
         10,
         60,
         300,
         5000},
        {{"--every", "500ms", "--duration", "1h30m", "--connect-timeout", "2s", "--read-timeout",
          "1m"},
         0.5,
         5400,
         2000,
         60000},
        {{"--every", "0.5", "--duration", "1d", "--connect-timeout", "1", "--read-timeout",
          "1s1ms"},
         0.5,
         86400,
         1,
         1001},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"watch", "127.0.0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ParsedCommandLine parsed = Parse(args);
        ASSERT_TRUE(parsed.options) << parsed.standardError;
        EXPECT_EQ(parsed.options->watch.everySeconds, c.everySeconds) << c.args[1];
        EXPECT_EQ(parsed.options->watch.durationSeconds, c.durationSeconds) << c.args[3];
        EXPECT_EQ(parsed.options->limits.connectTimeout.count(), c.connectMs) << c.args[5];
        EXPECT_EQ(parsed.options->limits.readTimeout.count(), c.readMs) << c.args[7];
    }
    const ParsedCommandLine spread =
        Parse({"watch", "127.0.0.1", "--every", "1m", "--spread", "45s"});
    ASSERT_TRUE(spread.options) << spread.standardError;
    EXPECT_EQ(spread.options->watch.spreadSeconds, 45);
}

// The help says, for each time option, what a bare number means.
TEST(CliOptions, TheHelpSaysTheUnitOfABareNumber) {
    const struct {
        std::vector<std::string> args;
        std::vector<const char*> options;
        const char* bare;
    } helps[] = {
        {{"--help"},
         {"--connect-timeout DURATION", "--read-timeout DURATION"},
         "a bare number is milliseconds"},
        {{"watch", "--help"},
         {"--every DURATION", "--spread DURATION", "--duration DURATION"},
         "a bare number is seconds"},
    };
    for (const auto& help : helps) {
        const ParsedCommandLine parsed = Parse(help.args);
        for (const char* option : help.options) {
            const auto line = parsed.standardOutput.find(option);
            ASSERT_NE(line, std::string::npos) << parsed.standardOutput;
            const auto end = parsed.standardOutput.find('\n', line);
            EXPECT_NE(parsed.standardOutput.substr(line, end - line).find(help.bare),
                      std::string::npos)
                << option;
        }
    }
}

// The spread window is 0 (every module at the tick) up to the interval itself.
TEST(CliOptions, SpreadRunsFromZeroToTheInterval) {
    for (const char* spread : {"0", "0.25", "10"}) {
        const ParsedCommandLine parsed =
            Parse({"watch", "127.0.0.1", "--spread", spread, "--every", "10"});
        ASSERT_TRUE(parsed.options) << parsed.standardError;
        EXPECT_EQ(parsed.options->watch.spreadSeconds, std::stod(spread));
    }
    const ParsedCommandLine wider = Parse({"watch", "127.0.0.1", "--every", "2", "--spread", "3"});
    EXPECT_EQ(wider.exitCode, 2);
    EXPECT_TRUE(wider.standardError.starts_with(
        "quenlo-cli: --spread: \"3\" is not a number from 0 to 2 (seconds) or a duration in that "
        "range, such as 10s, 1m30s, 500ms\n"))
        << wider.standardError;
}

} // namespace
