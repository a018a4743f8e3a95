#pragma once

#include "AllowList.h"
#include "ModulePool.h"
#include "ParsedCommandLine.h"
#include "StructuredLog.h"
#include "WebConfig.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace quenlo::exporter {

using engine::AllowList;

struct ExporterOptions {
    std::vector<sockaddr_storage> listen; // 127.0.0.1:9861 unless told otherwise
    AllowList allow;              // empty: every module, and only while listening on loopback
    engine::SessionLimits limits; // --connect-timeout, --read-timeout
    std::size_t maxProbes = 1024;
    // Loops serving the port, each on its own thread (--web.threads); 0: the cores the process may
    // run on.
    std::size_t webThreads = 0;
    WebConfig web;             // none: plain HTTP without authentication
    std::string webConfigPath; // empty: none; read again on SIGHUP
    common::LogLevel logLevel = common::LogLevel::Info;
    common::LogFormat logFormat = common::LogFormat::Logfmt;
};

// The loops to run: --web.threads, or the cores the process may run on (sched_getaffinity), at
// most MostWebThreads.
std::size_t WebThreadsFor(const ExporterOptions& options);
constexpr std::size_t MostWebThreads = 64;

using ParsedExporterCommandLine = common::ParsedCommandLine<ExporterOptions>;

ParsedExporterCommandLine ParseExporterCommandLine(int argc, const char* const* argv);

} // namespace quenlo::exporter
