// Every program that the system refuses what it needs to start (its signals' descriptor, its event
// loop) says so and exits 1: a failure at run time, never bad usage, and never a program run on
// with SIGINT and SIGTERM blocked and nothing to stop it.
#include "ChildProcess.h"
#include "RefusingPort.h"
#include "SanitizerBuild.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct RefusedStart {
    const char* name;
    const char* program;
    // MODULE stands for a refusing port on 127.0.0.1, though none of them reaches the network
    // before the refusal.
    std::vector<std::string> args;
    // Past standard input, output and error: what the program takes before the descriptor
    // refused (at least one, which the dynamic loader needs while it loads the program).
    int descriptors;
    const char* error; // after "PROGRAM: " on standard error
};

void PrintTo(const RefusedStart& start, std::ostream* out) {
    *out << start.name;
}

class StartRefused : public ::testing::TestWithParam<RefusedStart> {};

// Every descriptor the shell inherited past standard input, output and error is closed, and the
// limit leaves the program only as many as the case says, so that the next one fails (EMFILE).
TEST_P(StartRefused, TheProgramSaysSoAndExits1) {
    if (UnderSanitizer) // its runtime checks memory through a pipe: without a descriptor it fails
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
    const RefusedStart& start = GetParam();
    const RefusingPort nowhere;
    const std::string script =
        "for fd in /proc/$$/fd/*; do n=${fd##*/}; "
        "if [ \"$n\" -gt 2 ] && [ -e \"$fd\" ]; then eval \"exec $n>&-\"; fi; done; "
        "ulimit -n " +
        std::to_string(3 + start.descriptors) + " && exec \"$0\" \"$@\"";
    std::vector<std::string> args{"-c", script, start.program};
    for (const std::string& arg : start.args)
        args.push_back(arg == "MODULE" ? "127.0.0.1:" + std::to_string(nowhere.Port()) : arg);
    ChildProcess child("/bin/bash", args);
    const auto code = child.WaitForExit(ChildProcess::Duration{10000});
    ASSERT_TRUE(code) << child.Errors();
    EXPECT_EQ(*code, 1) << child.Errors();
    const std::string program = std::filesystem::path(start.program).filename().string();
    EXPECT_NE(child.Errors().find(program + ": " + start.error), std::string::npos)
        << child.Errors();
}

const std::vector<std::string> Watch{"watch", "MODULE", "--count", "1", "--csv", "/dev/null"};
const std::vector<std::string> Exporter{"--listen", "127.0.0.1:0"};
const std::vector<std::string> Bridge{"--broker", "MODULE", "MODULE"};

INSTANTIATE_TEST_SUITE_P(
    Programs, StartRefused,
    ::testing::Values(
        // The log takes the one descriptor; the stop signal's is refused.
        RefusedStart{"WatchStopSignal", QUENLO_CLI, Watch, 1, "signalfd: "},
        // The stop signal takes it; the reload signal's is refused.
        RefusedStart{"ExporterReloadSignal", QUENLO_EXPORTER, Exporter, 1, "signalfd: "},
        RefusedStart{"BridgeReloadSignal", QUENLO_MQTT, Bridge, 1, "signalfd: "},
        // Both signals take theirs; the event loop's is refused.
        RefusedStart{"ExporterEventLoop", QUENLO_EXPORTER, Exporter, 2, "epoll_create1"},
        RefusedStart{"BridgeEventLoop", QUENLO_MQTT, Bridge, 2, "epoll_create1"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
