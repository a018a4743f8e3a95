#pragma once

#include "AllowList.h"
#include "WebConfig.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace quenlo::exporter {

struct ExporterOptions {
    sockaddr_storage listen{}; // 127.0.0.1:9861 unless told otherwise
    AllowList allow;           // empty: every module, and only while listening on loopback
    std::chrono::milliseconds connectTimeout{300};
    std::chrono::milliseconds readTimeout{5000};
    std::size_t maxProbes = 1024;
    WebConfig web; // none: plain HTTP without authentication
};

// Either options to run, or what to print and the exit code (help, version, bad usage).
struct ParsedExporterCommandLine {
    std::optional<ExporterOptions> options;
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

ParsedExporterCommandLine ParseExporterCommandLine(int argc, const char* const* argv);

} // namespace quenlo::exporter
