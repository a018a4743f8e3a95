#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace quenlo::common {

// A program's command line read: either options to run, or what to print and the exit code
// (help, version, bad usage).
template <typename Options> struct ParsedCommandLine {
    std::optional<Options> options;
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;

    // Without options: prints the help, version or complaint and gives the exit code to end with.
    std::optional<int> Answered() const {
        if (options)
            return std::nullopt;
        std::fputs(standardOutput.c_str(), stdout);
        std::fputs(standardError.c_str(), stderr);
        return exitCode;
    }
};

} // namespace quenlo::common
