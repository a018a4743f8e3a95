#include "CliProcess.h"

#include "ChildProcess.h"

namespace {
constexpr ChildProcess::Duration RunTimeout{15000};
}

std::string CliProgram() {
    return QUENLO_CLI;
}

CliResult RunCli(const std::vector<std::string>& args) {
    ChildProcess process(CliProgram(), args);
    const auto exitCode = process.WaitForExit(RunTimeout);
    return {exitCode.value_or(-1), process.Output(), process.Errors()};
}

CliResult RunCliWithInput(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> shell = {"-c", "input=$1; shift; printf %s \"$input\" | \"$@\"", "sh",
                                      input, CliProgram()};
    shell.insert(shell.end(), args.begin(), args.end());
    ChildProcess process("/bin/sh", shell);
    const auto exitCode = process.WaitForExit(RunTimeout);
    return {exitCode.value_or(-1), process.Output(), process.Errors()};
}

std::string FailureLine(unsigned port, const std::string& message) {
    return "quenlo-cli: 127.0.0.1:" + std::to_string(port) + ": " + message + "\n";
}
