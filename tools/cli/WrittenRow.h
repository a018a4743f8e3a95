#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quenlo::cli {

// One cell of the watch grid as watch writes it to its log: one module at one tick. The plot
// reads such rows back as its own ParsedRow.
struct WrittenRow {
    std::chrono::system_clock::time_point time; // request sent, or the tick without an exchange
    std::string module;                         // host:port
    std::optional<std::string> reply;           // Windows-1252, as received
    std::optional<double> rttMs;
    std::optional<std::string> error; // Windows-1252, the module link's text or the watch's own
};

} // namespace quenlo::cli
