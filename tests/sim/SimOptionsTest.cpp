/*
 * Runs the simulator's command-line parser on tables of arguments and checks its three outcomes.
 * Accepted arguments give options and exit code 0. Refused ones give no options, exit code 2 and a
 * reason with the usage on standard error. A help request gives no options either, but exit code 0
 * and its text on standard output. Parsing alone is tested: no simulator is started and no port is
 * opened.
 */
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quenlo::sim;

namespace {

// An accepted command line with a check of the fields it should change. A check looks at its own
// fields and says nothing of the others.
struct GoodCase {
    std::vector<std::string> args;
    std::function<void(const SimOptions&)> check;
};

TEST(SimOptions, DefaultsListenOnLoopbackPort2000AndBehave) {
    // The arguments come without the program name, so an empty list is a bare command.
    const auto parsed = ParseSimCommandLine({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->listenAddress, "127.0.0.1");
    EXPECT_EQ(parsed.options->port, 2000);
    // No seed is different from a seed of 0: the field stays empty until --seed is given.
    EXPECT_FALSE(parsed.options->seed);
    EXPECT_EQ(parsed.options->faults.answerMode, AnswerMode::Reply);
    // Zero is refused as a --segment value, so here it can only mean that replies are not cut up.
    EXPECT_EQ(parsed.options->faults.segmentSize, 0u);
    EXPECT_EQ(parsed.options->modules, 1);
    EXPECT_FALSE(parsed.options->quiet);
}

TEST(SimOptions, AcceptsEveryOption) {
    // The values sit on the edges of their ranges: 65535 for a port, 4294967295 (the largest
    // 32-bit number) for the seed, -40 and 100 for the ambient temperature. Both spellings,
    // "--port 0" and "--port=65535", are covered, and "-40" must be taken as a value although it
    // starts with a dash. Ports 65534 and 65535 just hold two modules, while port 0 goes with
    // 10000 modules because no range starts from it.
    const std::vector<GoodCase> cases{
        {{"--listen", "127.0.0.2"}, [](auto& o) { EXPECT_EQ(o.listenAddress, "127.0.0.2"); }},
        {{"--port", "0"}, [](auto& o) { EXPECT_EQ(o.port, 0); }},
        {{"--port=65535"}, [](auto& o) { EXPECT_EQ(o.port, 65535); }},
        {{"--seed", "4294967295"}, [](auto& o) { EXPECT_EQ(o.seed, 4294967295u); }},
        {{"--no-greeting"}, [](auto& o) { EXPECT_TRUE(o.faults.noGreeting); }},
        {{"--close-after-greeting"}, [](auto& o) { EXPECT_TRUE(o.faults.closeAfterGreeting); }},
        {{"--silent"}, [](auto& o) { EXPECT_EQ(o.faults.answerMode, AnswerMode::Silent); }},
        {{"--close-instead"},
         [](auto& o) { EXPECT_EQ(o.faults.answerMode, AnswerMode::CloseInstead); }},
        {{"--reset-instead"},
         [](auto& o) { EXPECT_EQ(o.faults.answerMode, AnswerMode::ResetInstead); }},
        {{"--segment", "3"},
         [](auto& o) {
             // Giving a size without a delay brings in the default delay of 50 ms; the next case
             // shows that an explicit 0 is kept and not taken for unset.
             EXPECT_EQ(o.faults.segmentSize, 3u);
             EXPECT_EQ(o.faults.segmentDelayMs, 50);
         }},
        {{"--segment", "1", "--segment-delay", "0"},
         [](auto& o) { EXPECT_EQ(o.faults.segmentDelayMs, 0); }},
        {{"--segment", "1", "--segment-delay", "1s200ms"},
         [](auto& o) { EXPECT_EQ(o.faults.segmentDelayMs, 1200); }},
        {{"--extra-line", "--long-reply", "--nul-in-reply"},
         [](auto& o) {
             // Faults that do not contradict each other can be combined in one command.
             EXPECT_TRUE(o.faults.extraLine);
             EXPECT_TRUE(o.faults.longReply);
             EXPECT_TRUE(o.faults.nulInReply);
         }},
        {{"--modules", "10000", "--port", "0"}, [](auto& o) { EXPECT_EQ(o.modules, 10000); }},
        {{"--port", "65534", "--modules=2"}, [](auto& o) { EXPECT_EQ(o.modules, 2); }},
        {{"--quiet"}, [](auto& o) { EXPECT_TRUE(o.quiet); }},
        {{"--ambient", "-40"}, [](auto& o) { EXPECT_EQ(o.ambientCelsius, -40); }},
        {{"--ambient=100"}, [](auto& o) { EXPECT_EQ(o.ambientCelsius, 100); }},
        {{"--stuck-out4"}, [](auto& o) { EXPECT_TRUE(o.faults.stuckOut4); }},
    };
    for (const auto& c : cases) {
        // Names the arguments in any failure message, as the checks themselves show just a field
        // and a value.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parsed = ParseSimCommandLine(c.args);
        // The options are dereferenced below, so a refusal has to stop here; this ends the whole
        // test, and the cases after it are not run.
        ASSERT_TRUE(parsed.options) << parsed.standardError;
        EXPECT_EQ(parsed.exitCode, 0);
        c.check(*parsed.options);
    }
}

TEST(SimOptions, RefusesBadArgumentsWithAReason) {
    // Pairs of arguments and a piece of the expected message, often just its start, so the rest
    // can be reworded. Many values lie one step outside a range: 65536, 4294967296, 10001, 60001,
    // -41. Others are malformed, such as "+5", "20x" and an empty text. "1m1s" is well formed but
    // makes 61000 ms, over the limit of 60000, and two modules from port 65535 would need port
    // 65536. "-hh" and "-h-" must not pass for "-h".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--port"}, "--port needs"},
        {{"--port", "65536"}, "--port needs"},
        {{"--port", "-1"}, "--port needs"},
        {{"--port", "+5"}, "--port needs"},
        {{"--port", "20x"}, "--port needs"},
        {{"--port", ""}, "--port needs"},
        {{"--listen", "localhost"}, "not an IPv4 address"},
        {{"--listen"}, "--listen needs"},
        {{"--seed", "4294967296"}, "--seed needs"},
        {{"--segment", "0"}, "--segment needs"},
        {{"--segment-delay", "10"}, "--segment-delay needs --segment"},
        {{"--segment", "2", "--segment-delay", "60001"},
         "--segment-delay: \"60001\" is not a number from 0 to 60000 (milliseconds)"},
        {{"--segment", "2", "--segment-delay", "1m1s"}, "is not a number from 0 to 60000"},
        {{"--segment", "2", "--segment-delay", "0.5"}, "or a duration in that range"},
        {{"--silent", "--reset-instead"}, "exclude each other"},
        {{"--silent=1"}, "takes no value"},
        {{"--extra-line=yes"}, "takes no value"},
        {{"--modules", "0"}, "--modules needs a number from 1 to 10000"},
        {{"--modules", "10001"}, "--modules needs"},
        {{"--modules"}, "--modules needs"},
        {{"--port", "65535", "--modules", "2"}, "past port 65535"},
        {{"--quiet=1"}, "takes no value"},
        {{"--ambient", "-41"}, "--ambient needs whole degrees Celsius from -40 to 100"},
        {{"--ambient", "20.5"}, "--ambient needs"},
        {{"--stuck-out4=1"}, "takes no value"},
        {{"--frobnicate"}, "unknown argument '--frobnicate'"},
        {{"2000"}, "unknown argument '2000'"},
        {{"-hh"}, "unknown argument '-hh'"},
        {{"-h-", "--port=2000"}, "unknown argument '-h-'"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto parsed = ParseSimCommandLine(args);
        // A refusal gives no options at all, so a caller cannot go on with a half-read command
        // line.
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exitCode, 2);
        EXPECT_NE(parsed.standardError.find(reason), std::string::npos) << parsed.standardError;
        // The usage has to follow whatever the reason was, so it is checked apart from the reason.
        EXPECT_NE(parsed.standardError.find("usage: quenlo-module-sim [--listen ADDRESS]"),
                  std::string::npos)
            << parsed.standardError;
    }
}

TEST(SimOptions, HelpDocumentsEveryFaultSwitch) {
    // Help is asked for in its long form, its short form and after another valid option, where it
    // still takes over and no options are returned.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--port", "0", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto parsed = ParseSimCommandLine(args);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.exitCode, 0);
        // The line break in front requires the usage to start a line of its own, below some other
        // text.
        EXPECT_NE(parsed.standardOutput.find("\nusage: quenlo-module-sim [--listen"),
                  std::string::npos)
            << parsed.standardOutput;
        for (const char* option :
             {"--no-greeting", "--close-after-greeting", "--silent", "--segment N",
              "--segment-delay DURATION", "--extra-line", "--long-reply", "--nul-in-reply",
              "--stuck-out4", "--close-instead", "--reset-instead"}) {
            // The two leading spaces look for the option's own entry in the list. A mention in the
            // usage line, after a bracket or a single space, would not be enough.
            EXPECT_NE(parsed.standardOutput.find(std::string("  ") + option), std::string::npos)
                << option;
        }
    }
}

} // namespace
