/*
 * Starts the program under test as a real child process and collects its exit code and both output
 * streams. RunCli and RunCliWithInput build their command through CommandLine, so the runner, when
 * set, applies to both; the latter puts a shell pipeline around it. Each waits at most RunTimeout
 * and turns a missing exit code into -1.
 */
#include "CliProcess.h"

#include "ChildProcess.h"

#include <cstdlib>

namespace {
constexpr ChildProcess::Duration RunTimeout{15000};

// The Windows build runs these tests on its own program: QUENLO_CLI_EXE names it and
// QUENLO_CLI_EMULATOR the runner (wine) that starts it.
const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so an empty QUENLO_CLI_EXE falls back to QUENLO_CLI.
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The program and its arguments as started: behind the runner when there is one.
std::vector<std::string> CommandLine(const std::vector<std::string>& args) {
    std::vector<std::string> command;
    if (const char* emulator = Setting("QUENLO_CLI_EMULATOR"))
        command.push_back(emulator);
    command.push_back(CliProgram());
    command.insert(command.end(), args.begin(), args.end());
    return command;
}
} // namespace

std::string CliProgram() {
    const char* windowsProgram = Setting("QUENLO_CLI_EXE");
    return windowsProgram != nullptr ? windowsProgram : QUENLO_CLI;
}

CliResult RunCli(const std::vector<std::string>& args) {
    const std::vector<std::string> command = CommandLine(args);
    ChildProcess process(command.front(), {command.begin() + 1, command.end()});
    const auto exitCode = process.WaitForExit(RunTimeout);
    return {exitCode.value_or(-1), process.Output(), process.Errors()};
}

CliResult RunCliWithInput(const std::vector<std::string>& args, const std::string& input) {
    // "sh" fills $0 and the input is $1; after the shift, "$@" is the command with each argument
    // intact, whatever characters it holds. printf %s adds no line end, and the pipeline's exit
    // code is that of its last command, the program.
    std::vector<std::string> shell = {"-c", "input=$1; shift; printf %s \"$input\" | \"$@\"", "sh",
                                      input};
    const std::vector<std::string> command = CommandLine(args);
    shell.insert(shell.end(), command.begin(), command.end());
    ChildProcess process("/bin/sh", shell);
    const auto exitCode = process.WaitForExit(RunTimeout);
    return {exitCode.value_or(-1), process.Output(), process.Errors()};
}

std::string FailureLine(unsigned port, const std::string& message) {
    return "quenlo-cli: 127.0.0.1:" + std::to_string(port) + ": " + message + "\n";
}
