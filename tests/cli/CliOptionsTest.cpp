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

// The spread window is 0 (every module at the tick) up to the interval itself.
TEST(CliOptions, SpreadRunsFromZeroToTheInterval) {
    // Here --spread stands before --every, so its limit has to come from an interval that is given
    // later on the line. The value 10 equals that interval and is still accepted.
    for (const char* spread : {"0", "0.25", "10"}) {
        const ParsedCommandLine parsed =
            Parse({"watch", "127.0.0.1", "--spread", spread, "--every", "10"});
        ASSERT_TRUE(parsed.options) << parsed.standardError;
        EXPECT_EQ(parsed.options->watch.spreadSeconds, std::stod(spread));
    }
    // 3 exceeds the interval of 2, and the message must give that interval as the upper limit.
    const ParsedCommandLine wider = Parse({"watch", "127.0.0.1", "--every", "2", "--spread", "3"});
    EXPECT_EQ(wider.exitCode, 2);
    EXPECT_TRUE(wider.standardError.starts_with(
        "quenlo-cli: --spread: \"3\" is not a number from 0 to 2\n"))
        << wider.standardError;
}

} // namespace
