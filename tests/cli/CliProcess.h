#pragma once

#include <string>
#include <vector>

// quenlo-cli run to its end as a real process.
struct CliResult {
    int exitCode = -1; // -1: still running after the time allowed
    std::string output;
    std::string errors;
};

CliResult RunCli(const std::vector<std::string>& args);
// The same with this text on its standard input, as a pipe gives it.
CliResult RunCliWithInput(const std::vector<std::string>& args, const std::string& input);

// Path of the program built alongside the tests.
std::string CliProgram();

// "quenlo-cli: 127.0.0.1:PORT: " followed by the message, as a failure is reported.
std::string FailureLine(unsigned port, const std::string& message);
