#pragma once

#include "ModulePool.h"
#include "ParsedCommandLine.h"

#include <optional>
#include <string>
#include <vector>

namespace quenlo::cli {

enum class Command { Temp, Out4, Send, Watch };

struct WatchSettings {
    double everySeconds = 1.0; // --every's default until read
    // The width of the window over which a tick's samples are spread; nullopt: the sampler's
    // default, half the interval up to 30 s. 0 sends every sample at the tick.
    std::optional<double> spreadSeconds;
    std::optional<long> count;
    std::optional<double> durationSeconds;
    std::optional<std::string> csvPath;  // "-" is standard output
    std::optional<std::string> jsonPath; // "-" is standard output
    std::optional<std::string> pidPath;  // written while the watch runs, for logrotate
};

struct CliOptions {
    Command command = Command::Temp;
    std::vector<engine::ModuleAddress> modules;
    std::vector<std::string> requests; // Windows-1252, without their NUL
    bool requestsFromInput = false;    // send -: one request a line of standard input
    quenlo::engine::SessionLimits limits;
    bool verbose = false;
    bool quiet = false; // no failure message, summary or live status
    WatchSettings watch;
};

using ParsedCommandLine = common::ParsedCommandLine<CliOptions>;

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The one line shown under every usage error.
std::string UsageLine();

} // namespace quenlo::cli
