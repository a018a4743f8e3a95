// temp, out4 and send as a script sees them: what they print and how they exit.
#include "CliProcess.h"
#include "FullAcceptQueueListener.h"
#include "RefusingPort.h"
#include "ScriptedModule.h"
#include "SimulatorProcess.h"
#include "TemperatureReply.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// Ends with its own line feed, so a usage error, one message line and then this, holds exactly
// two.
const std::string Usage =
    "Usage: quenlo-cli [OPTIONS] temp|out4|send|watch HOST[:PORT] ... (--help for more)\n";

TEST(OneShotCommand, RepliesAgainstTheSimulatorInOrder) {
    SimulatorProcess simulator;
    const std::string module = "127.0.0.1:" + std::to_string(simulator.Port());
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    // In this order: the simulator keeps OUT4 between connections.
    const Case cases[] = {
        {{"out4", module, "on"}, "OUT4=1\n"},
        {{"out4", module, "?"}, "OUT4=1\n"},
        {{"--port", std::to_string(simulator.Port()), "out4", "localhost", "off"}, "OUT4=0\n"},
        // The bridge's words, and a word for the question that no shell expands.
        {{"out4", module, "ON"}, "OUT4=1\n"},
        {{"out4", module, "state"}, "OUT4=1\n"},
        {{"out4", module, "OFF"}, "OUT4=0\n"},
        {{"out4", module, "state"}, "OUT4=0\n"},
        {{"send", module, "OUT4=?", "OUT4=1", "x=\u00E9\u20AC"},
         "OUT4=0\nOUT4=1\nErreur : requete inconnue \"x=\u00E9\u20AC\"\n"},
    };
    // Each case is a new process with a new connection, so an "OUT4=1" answered to a question
    // shows the state left by the case before it.
    for (const auto& c : cases) {
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args[0] << result.errors;
        EXPECT_EQ(result.output, c.output) << c.args[0];
        EXPECT_EQ(result.errors, "");
    }

    const CliResult temperature = RunCli({"temp", module, "-v"});
    EXPECT_EQ(temperature.exitCode, 0);
    // Must hold before the last character is cut off: on empty output, size() - 1 would wrap
    // round.
    ASSERT_TRUE(temperature.output.ends_with('\n'));
    const std::string reply = temperature.output.substr(0, temperature.output.size() - 1);
    EXPECT_TRUE(IsTemperatureReply(reply)) << reply;
    // With -v the exchange goes to the error stream, "<" for what the module sends and ">" for the
    // request, while standard output keeps the reply alone. The greeting is the first line
    // received.
    EXPECT_EQ(temperature.errors, module + " < Module Quenlo LM335 pret\n" + module +
                                      " > Temp=?\n" + module + " < " + reply + "\n");
}

TEST(OneShotCommand, BadUsageExitsTwoWithOneMessageAndTheUsage) {
    // Several cases sit just outside what is accepted: ports 0 and 65536 around the range 1 to
    // 65535, "On" where "on" and "ON" are taken, "-" for standard input next to another request,
    // and two logs both sent to standard output.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob", "127.0.0.1"},
        {"temp"},
        {"temp", "127.0.0.1:0"},
        {"temp", "127.0.0.1:65536"},
        {"temp", "127.0.0.1:+80"},
        {"temp", ":2000"},
        {"--port", "0x10", "temp", "127.0.0.1"},
        {"temp", "127.0.0.1", "--read-timeout", "0"},
        {"out4", "127.0.0.1", "maybe"},
        {"out4", "127.0.0.1", "On"},
        {"send", "127.0.0.1", "-", "OUT4=?"},
        {"-q", "-v", "temp", "127.0.0.1"},
        {"send", "127.0.0.1", "Temp"},
        {"send", "127.0.0.1", "x=\u0119"},
        {"watch", "127.0.0.1", "--every", "0.01"},
        {"watch", "127.0.0.1", "--csv", "-", "--json", "-"},
    };
    for (const auto& args : cases) {
        const CliResult result = RunCli(args);
        // The last argument names the failing case; back() on the empty list would be undefined,
        // hence the substitute.
        const std::string shown = args.empty() ? "(nothing)" : args.back();
        EXPECT_EQ(result.exitCode, 2) << shown;
        EXPECT_EQ(result.output, "") << shown;
        EXPECT_TRUE(result.errors.starts_with("quenlo-cli: ")) << result.errors;
        EXPECT_TRUE(result.errors.ends_with(Usage)) << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 2) << result.errors;
    }
    EXPECT_NE(RunCli({"send", "127.0.0.1", "x=\u0119"}).errors.find("\"\u0119\" (U+0119)"),
              std::string::npos);
}

// Refused before any connection: the NUL of the overlong form never reaches a module. (A
// Windows command line is UTF-16, so no such argument reaches the program there.)
TEST(OneShotCommand, ArgumentThatIsNotUtf8IsBadUsage) {
    // "Temp=?" takes bytes 0 to 5, so the first bad byte, \xC0, is at offset 6. The message shows
    // both bad bytes as escapes, not raw.
    const CliResult result = RunCli({"send", "127.0.0.1", "Temp=?\xC0\x80OUT4=1"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errors.starts_with(
        "quenlo-cli: \"Temp=?\\xC0\\x80OUT4=1\": not UTF-8 at byte offset 6\n"))
        << result.errors;
    EXPECT_TRUE(result.errors.ends_with(Usage)) << result.errors;
}

// Exit code 3 covers everything up to the greeting: a module that accepts the connection but says
// nothing, or closes at once, counts as no connection just as a refused port does.
TEST(OneShotCommand, NoConnectionExitsThree) {
    RefusingPort refusing;
    FullAcceptQueueListener full;
    ScriptedModule silent;
    // Well beyond the 200 ms read time-out of its case, so it is the program that gives up first.
    silent.StaySilent(2s);
    silent.Start();
    ScriptedModule closing;
    closing.Close();
    closing.Start();
    struct Case {
        std::vector<std::string> args;
        std::string errors;
    };
    const Case cases[] = {
        {{"temp", "127.0.0.1:" + std::to_string(refusing.Port())},
         FailureLine(refusing.Port(), "Erreur de socket # 10061 Connexion refus\u00E9e.")},
        {{"temp", "nowhere.invalid:2000"},
         "quenlo-cli: nowhere.invalid:2000: Erreur de socket # 11001 H\u00F4te non "
         "trouv\u00E9.\n"},
        {{"temp", "127.0.0.1:" + std::to_string(full.Port()), "--connect-timeout", "100"},
         FailureLine(full.Port(), "D\u00E9lai de connexion.")},
        {{"temp", "127.0.0.1:" + std::to_string(silent.Port()), "--read-timeout", "200"},
         FailureLine(silent.Port(), "D\u00E9lai de lecture")},
        {{"temp", "127.0.0.1:" + std::to_string(closing.Port())},
         FailureLine(closing.Port(), "La connexion s'est termin\u00E9e proprement.")},
    };
    for (const auto& c : cases) {
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, 3) << c.args[1];
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.errors);
    }
}

// Each script greets, takes the request, and then misbehaves as the case says.
TEST(OneShotCommand, FailureAfterConnectingExitsFourAndRepliesStayVisible) {
    struct Case {
        const char* name;
        std::function<void(ScriptedModule&)> then;
        int exitCode;
        // What the program must still print: complete lines received before the failure. A reply
        // cut off mid-line is not printed.
        std::string output;
        std::string failure; // empty: none
    };
    // The control bytes case is the one that succeeds: NUL, \x01, \x81 and the first CR are
    // printed as escapes, \xB0 becomes the degree sign, and only the last CR LF ends the line. The
    // s suffix keeps the NUL inside the string.
    const Case cases[] = {
        {"silent", [](ScriptedModule& m) { m.StaySilent(4s); }, 4, "", "D\u00E9lai de lecture"},
        {"closes", [](ScriptedModule& m) { m.Close(); }, 4, "",
         "La connexion s'est termin\u00E9e proprement."},
        {"closes mid-line", [](ScriptedModule& m) { m.Send("21.").Close(); }, 4, "",
         "La connexion s'est termin\u00E9e proprement."},
        {"line too long", [](ScriptedModule& m) { m.Send(std::string(16385, 'a') + "\n"); }, 4, "",
         "Longueur de ligne maximum d\u00E9pass\u00E9e."},
        {"control bytes", [](ScriptedModule& m) { m.Send("a\0b\x01\xB0\x81\r\r\n"s); }, 0,
         "a\\x00b\\x01\u00B0\\x81\\x0D\n", ""},
    };
    for (const auto& c : cases) {
        ScriptedModule module;
        // A request ends with a NUL byte on the wire. Without the s suffix the literal would be
        // cut at that NUL and the expected request would lose its end.
        module.Greet("Bonjour\r\n").Expect("Temp=?\0"s);
        // Adds the case's misbehaviour after the greeting and the request, so the failure comes
        // once the connection counts as made: exit code 4, not 3. The script is complete before
        // Start.
        c.then(module);
        module.Start();
        // A read time-out that a loaded machine, or a program started by wine, meets at the
        // greeting.
        const CliResult result = RunCli(
            {"temp", "127.0.0.1:" + std::to_string(module.Port()), "--read-timeout", "1000"});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.errors, c.failure.empty() ? "" : FailureLine(module.Port(), c.failure))
            << c.name;
    }

    ScriptedModule module;
    // Answers the first of three requests and closes on the second. The first reply must still be
    // printed, and the script has no place for the third request, "x=1".
    module.Greet("Bonjour\r\n").Expect("OUT4=?\0"s).Send("OUT4=0\n").Expect("Temp=?\0"s).Close();
    module.Start();
    const CliResult result =
        RunCli({"send", "127.0.0.1:" + std::to_string(module.Port()), "OUT4=?", "Temp=?", "x=1"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.output, "OUT4=0\n");
    EXPECT_EQ(result.errors,
              FailureLine(module.Port(), "La connexion s'est termin\u00E9e proprement."));
    EXPECT_TRUE(module.Done());
}

// send -: the requests of standard input, one a line (CR LF or LF, blank lines skipped), each
// sent once read, on one connection.
TEST(OneShotCommand, SendDashTakesTheRequestsOfStandardInputOneALine) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=0\r\n")
        .Expect("Temp=?\0"s)
        .Send("21.5\r\n")
        .Expect("x=\xE9\0"s)
        .Send("ok\r\n");
    module.Start();
    const std::string host = "127.0.0.1:" + std::to_string(module.Port());
    // Mixes the accepted line ends: CR LF, a blank line, LF, and a last line with no line end,
    // which is still sent.
    const CliResult result = RunCliWithInput({"send", host, "-"}, "OUT4=?\r\n\nTemp=?\nx=\u00E9");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "OUT4=0\n21.5\nok\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(module.Done());

    // A line that is no request stops there, naming its line; the replies before it stay.
    SimulatorProcess simulator;
    const std::string simulated = "127.0.0.1:" + std::to_string(simulator.Port());
    const CliResult bad = RunCliWithInput({"send", simulated, "-"}, "OUT4=?\nTemp\nOUT4=1\n");
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.output, "OUT4=0\n");
    EXPECT_EQ(bad.errors, "quenlo-cli: standard input:2: \"Temp\": a request is name=value\n");

    // Empty input holds no request, which is a success with nothing printed.
    const CliResult none = RunCliWithInput({"send", simulated, "-"}, "");
    EXPECT_EQ(none.exitCode, 0) << none.errors;
    EXPECT_EQ(none.output, "");
}

// --quiet leaves the replies and the exit code: no failure message, no summary.
TEST(OneShotCommand, QuietLeavesOnlyTheReplies) {
    RefusingPort refusing;
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.Port());
    SimulatorProcess simulator;
    const std::string module = "127.0.0.1:" + std::to_string(simulator.Port());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    };
    // The refused cases keep exit code 3, the only sign of the failure that a script gets under
    // --quiet.
    const Case cases[] = {
        {{"-q", "temp", refused}, 3, ""},
        {{"--quiet", "send", refused, "OUT4=?"}, 3, ""},
        {{"-q", "out4", module, "on"}, 0, "OUT4=1\n"},
    };
    for (const auto& c : cases) {
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[1];
        EXPECT_TRUE(result.output.starts_with(c.output)) << result.output;
        EXPECT_EQ(result.errors, "") << c.args[1];
    }
}

// The same for the watch (Linux only): its rows, and no summary.
TEST(WatchQuiet, LeavesOnlyTheRows) {
    RefusingPort refusing;
    // Its only tick meets a refusing port, yet a watch that reaches its --count exits 0, where
    // temp would exit 3. The rows go to standard output through --csv -, header first.
    const CliResult result = RunCli({"-q", "watch", "127.0.0.1:" + std::to_string(refusing.Port()),
                                     "--count", "1", "--every", "0.05", "--csv", "-"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.output.starts_with("time,module,reply,temperature_c,rtt_ms,error\r\n"))
        << result.output;
    EXPECT_EQ(result.errors, "");
}

} // namespace
