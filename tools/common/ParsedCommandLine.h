#pragma once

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
};

} // namespace quenlo::common
