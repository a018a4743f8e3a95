// The command line and the inventory as the program reads them: exit codes from the shared
// table, a clear message for every bad input.
#include "GatewayProcess.h"
#include "TargetsFile.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// exitCode is -1 when the program did not end in time. The two streams are kept apart because the
// tests check which one a message lands on.
struct Finished {
    int exitCode;
    std::string output;
    std::string errors;
};

Finished RunGateway(const std::vector<std::string>& args) {
    ChildProcess process(GatewayProgram(), args);
    // Five seconds bound a run that should end by itself. A gateway that starts serving instead of
    // refusing its arguments yields no code, and the -1 put in its place matches none of the 0, 1
    // and 2 the tests expect.
    const auto code = process.WaitForExit(5000ms);
    return {code.value_or(-1), process.Output(), process.Errors()};
}

TEST(GatewayOptions, HelpAndVersionExitZero) {
    const Finished help = RunGateway({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: quenlo-modbus [--listen ADDR:PORT]"), std::string::npos);
    EXPECT_NE(help.output.find("unit=ID@PORT"), std::string::npos);
    const Finished version = RunGateway({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The whole output must match, newline included. QUENLO_VERSION is joined in as a string
    // literal at compile time, so test and program have to be built with the same version.
    EXPECT_EQ(version.output, "quenlo-modbus " QUENLO_VERSION "\n");
}

TEST(GatewayOptions, EachBadInputIsToldAndExitsTwo) {
    // These are named variables so that they outlive the loop: the cases hold only their paths.
    TemporaryTargets noUnits("127.0.0.1:2000\n127.0.0.1:2001\n");
    TemporaryTargets sharedUnit("a = 127.0.0.1:2000 unit=4\nb = 127.0.0.1:2001 unit=4\n");
    TemporaryTargets twice("127.0.0.1:2000 unit=1\n127.0.0.1:2000 unit=2\n");
    TemporaryTargets badUnit("127.0.0.1:2000 unit=300\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no module: give MODULE... or --targets FILE"},
        {{"--listen", "0.0.0.0:502", "127.0.0.1"},
         "is not loopback: Modbus has no security of its own"},
        {{"--allow", "gateway.site", "127.0.0.1"}, "--allow takes IPv4 addresses and ranges"},
        {{"--allow", "10.0.0.1:502", "127.0.0.1"}, "a client is an address or a range, no port"},
        {{"--allow", "10.0.0.0/33", "127.0.0.1"}, "a range is an IPv4 address, / and 0 to 32"},
        {{"--stale", "zero", "127.0.0.1"}, "--stale: \"zero\" is neither exception nor value"},
        {{"--max-clients", "0", "127.0.0.1"}, "--max-clients"},
        {{"--idle-timeout", "0.05", "127.0.0.1"}, "--idle-timeout"},
        {{"--idle-timeout", "1x", "127.0.0.1"}, "--idle-timeout"},
        {{"--switch-gap", "-1", "127.0.0.1"}, "--switch-gap"},
        {{"--listen", "localhost:502", "127.0.0.1"}, "is not ADDR:PORT"},
        {{"--targets", noUnits.Path()}, "with several modules each needs its unit"},
        {{"--targets", sharedUnit.Path()},
         "a = 127.0.0.1:2000 and b = 127.0.0.1:2001 share unit 4"},
        {{"--targets", twice.Path()}, "127.0.0.1:2000 is given twice"},
        {{"--targets", badUnit.Path()}, "\"unit=300\": the unit is a number from 1 to 247"},
        {{"--frobnicate", "127.0.0.1"}, "--frobnicate"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all = args;
        // Port 0 lets the system pick a free port, so a case without its own --listen does not
        // depend on a fixed one. The pair goes in front and leaves the case's arguments as they
        // are: the empty case still names no module.
        if (std::find(args.begin(), args.end(), "--listen") == args.end())
            all.insert(all.begin(), {"--listen", "127.0.0.1:0"});
        const Finished run = RunGateway(all);
        EXPECT_EQ(run.exitCode, 2) << message;
        EXPECT_NE(run.errors.find(message), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "") << message;
    }
}

TEST(GatewayOptions, APortThatCannotBeListenedOnExitsOne) {
    // holder must live until the second run has ended, since it is what occupies the port.
    ChildProcess holder(GatewayProgram(), {"--listen", "127.0.0.1:0", "127.0.0.1:9"});
    ASSERT_TRUE(
        holder.WaitForOutputLine([](const std::string& line) { return line == "ready"; }, 5000ms));
    const std::string line = holder.Output();
    const std::string taken = line.substr(0, line.find(' '));
    const Finished run = RunGateway({"--listen", taken, "127.0.0.1:9"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("cannot listen on " + taken), std::string::npos) << run.errors;
}

} // namespace
