// Every program whose stop signal's descriptor the system refuses says so and exits 1, rather
// than run on with SIGINT and SIGTERM blocked and nothing to stop it.
#include "ChildProcess.h"
#include "RefusingPort.h"

#include <gtest/gtest.h>

namespace {

struct Program {
    const char* name;
    const char* path;
    // MODULE stands for a refusing port on 127.0.0.1, though none of them reaches the network
    // before the signals' descriptors; each takes one descriptor before the one refused.
    std::vector<std::string> args;
};

void PrintTo(const Program& program, std::ostream* out) {
    *out << program.name;
}

class StopSignalRefused : public ::testing::TestWithParam<Program> {};

// Every descriptor the shell inherited past standard input, output and error closed, then one
// left: the dynamic loader's, then the program's first (its log, or its stop signal's), so that
// the next signalfd fails (EMFILE).
TEST_P(StopSignalRefused, TheProgramSaysSoAndExits1) {
    const Program& program = GetParam();
    const RefusingPort nowhere; // never reached: each program stops before
    const std::string script =
        "for fd in /proc/$$/fd/*; do n=${fd##*/}; "
        "if [ \"$n\" -gt 2 ] && [ -e \"$fd\" ]; then eval \"exec $n>&-\"; fi; done; "
        "ulimit -n 4 && exec \"$0\" \"$@\"";
    std::vector<std::string> args{"-c", script, program.path};
    for (const std::string& arg : program.args)
        args.push_back(arg == "MODULE" ? "127.0.0.1:" + std::to_string(nowhere.Port()) : arg);
    ChildProcess child("/bin/bash", args);
    const auto code = child.WaitForExit(ChildProcess::Duration{10000});
    ASSERT_TRUE(code) << child.Errors();
    EXPECT_EQ(*code, 1) << child.Errors();
    EXPECT_NE(child.Errors().find(std::string(program.name) + ": signalfd: "), std::string::npos)
        << child.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StopSignalRefused,
    ::testing::Values(Program{"quenlo-cli",
                              QUENLO_CLI,
                              {"watch", "MODULE", "--count", "1", "--csv", "/dev/null"}},
                      Program{"quenlo-exporter", QUENLO_EXPORTER, {"--listen", "127.0.0.1:0"}},
                      Program{"quenlo-mqtt", QUENLO_MQTT, {"--broker", "MODULE", "MODULE"}}),
    [](const auto& test) {
        std::string name = test.param.name;
        std::erase(name, '-');
        return name;
    });

} // namespace
