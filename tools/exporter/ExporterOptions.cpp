/*
 * Turns the command line into checked ExporterOptions, or into an exit code and a text to answer
 * instead. CLI11 first collects the values as plain strings; a second step converts them one after
 * another, and a std::invalid_argument from that step becomes a usage error. The last step weighs
 * the listen addresses against the allow list, so it needs both complete. WebThreadsFor settles
 * the thread count that parsing leaves at 0 when --web.threads is not given.
 */
#include "ExporterOptions.h"

#include "CommandLineParse.h"
#include "ExitCodes.h"
#include "ListenAddress.h"
#include "ModuleOptions.h"
#include "NumberOption.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sched.h>
#include <stdexcept>

namespace quenlo::exporter {

using engine::OpenToEveryone;
using engine::ParseListenAddress;

namespace {

constexpr const char* ProgramName = "quenlo-exporter";
// 1 << 20 is 1,048,576. HttpFront adds its spare connections to this number and hands the sum to
// the HTTP library as an unsigned int, which still holds it.
constexpr long MostProbes = 1 << 20;
constexpr const char* DefaultListenAddress = "127.0.0.1:9861";

// Shown by --help as its usage line and by UsageError after each message, so an option added to
// the parser has to be added here by hand as well.
const char* const Synopsis =
    "quenlo-exporter [--web.listen-address ADDR:PORT]... [--web.config.file FILE] "
    "[--allow CIDR|HOST[:PORT]]... [--connect-timeout DURATION] [--read-timeout DURATION] "
    "[--max-probes N] [--web.threads N] [--log.level debug|info|warn|error] [--log.format "
    "logfmt|json]";

const char* const Description =
    R"(Prometheus exporter for Quenlo LM335 I/O modules, in the multi-target pattern: Prometheus
keeps the list of modules and scrapes /probe?target=HOST[:PORT]; each scrape makes one exchange
with that module (greeting, Temp=?, and OUT4=? with &out4=1) and answers with its metrics.

Paths: /probe?target=HOST[:PORT][&out4=1][&debug=true]  /metrics (the exporter's own)
       /-/healthy  /-/ready  / (links)
With debug=true a probe answers its transcript (each step timed from its start: connection,
greeting, each request and reply, the failure) followed by the metrics it would have answered.
)";

const char* const Footer = R"(
Without --allow every module may be probed, and the exporter must then listen on loopback.
SIGINT and SIGTERM stop it; SIGHUP reads the web configuration file again (a certificate
renewed, users changed); a file with an error is refused and the one in force is kept.

Logs on standard error, one record a line (ts, level, msg, then fields): at info the start, the
stop and its signal, each reload, and the refused requests (at most 20 lines at once, then one a
second, the lines left out counted); at debug also one line per probe, with its target, result,
failure code and reason, and duration.

Exit codes: 0 stopped by SIGINT or SIGTERM (or --help, --version); 1 it could not serve (the
address cannot be listened on, a part stopped working); 2 a bad command line or web
configuration file.)";

// Answers without options, so the caller has nothing to run: the text is the program's name, the
// message, then the synopsis on a line of its own.
ParsedExporterCommandLine UsageError(const std::string& message) {
    return {std::nullopt, common::ExitCode::BadUsage, "",
            std::string(ProgramName) + ": " + message + "\nUsage: " + Synopsis +
                " (--help for more)\n"};
}

} // namespace

// A count from the command line is taken as it is, parsing having held it to its range. Otherwise
// the cores in the affinity mask are counted, not those of the machine: pinned to 3 cores of 16,
// the exporter runs 3 loops.
std::size_t WebThreadsFor(const ExporterOptions& options) {
    if (options.webThreads != 0)
        return options.webThreads;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // Without a readable mask the exporter still serves, on a single loop.
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    // 96 allowed cores give 64 loops, 8 give 8; the lower bound keeps the result from ever being
    // 0.
    return std::clamp<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&cores)), 1, MostWebThreads);
}

// Options are only declared up to ParseOrAnswer; nothing is converted or read from disk before the
// command line as a whole has been accepted.
ParsedExporterCommandLine ParseExporterCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> listenTexts;
    std::vector<std::string> allowTexts;
    command_line::ModuleOptionTexts shared;
    // Optional text tells an option left out from one given: left out, the default already in
    // ExporterOptions stands (1024 probes, 0 threads).
    std::optional<std::string> maxProbes;
    std::optional<std::string> webThreads;
    ExporterOptions options;

    std::string webConfigPath;
    std::string logLevel = "info";
    std::string logFormat = "logfmt";
    CLI::App app(Description, ProgramName);
    // The synopsis as the usage line, so that --help shows it once.
    app.formatter(
        std::make_shared<command_line::UsageFormatter>(std::string("Usage: ") + Synopsis + "\n"));
    app.footer(Footer);
    // In the form of the Prometheus exporters' --version.
    app.set_version_flag("--version",
                         std::string(ProgramName) +
                             ", version " QUENLO_EXPORTER_VERSION
                             " (branch: " QUENLO_EXPORTER_BRANCH
                             ", revision: " QUENLO_EXPORTER_REVISION ")\n"
                             "  build date:       " QUENLO_EXPORTER_BUILD_DATE
                             "\n  compiler:         " QUENLO_EXPORTER_COMPILER
                             "\n  platform:         " QUENLO_EXPORTER_PLATFORM,
                         "print the version, the build and the platform, and exit");
    app.add_option("--web.listen-address,--listen", listenTexts,
                   "address and port to serve on: 127.0.0.1:9861 (the default), [::1]:9861, or "
                   ":9861 for every address; port 0: one the system picks (repeatable)")
        ->type_name("ADDR:PORT");
    app.add_option("--web.config.file", webConfigPath,
                   "TLS and basic authentication for the listener, in the exporters' common "
                   "web configuration format (YAML)")
        ->type_name("FILE");
    app.add_option("--allow", allowTexts,
                   "modules that may be probed: an IPv4 range or a host, with or without its "
                   "port (repeatable)")
        ->type_name("CIDR|HOST[:PORT]");
    command_line::AddTimeoutOptions(app, shared);
    app.add_option("--max-probes", maxProbes,
                   "probes in flight at once, 1 to " + std::to_string(MostProbes) +
                       "; more are answered 503 (default " + std::to_string(options.maxProbes) +
                       ")")
        ->type_name("N");
    app.add_option("--web.threads", webThreads,
                   "loops serving the port, each on a thread of its own, 1 to " +
                       std::to_string(MostWebThreads) +
                       " (default: the cores the exporter may run on)")
        ->type_name("N");
    app.add_option("--log.level", logLevel,
                   "the least level logged: debug (a line per probe besides), info (the "
                   "default), warn or error")
        ->type_name("LEVEL");
    app.add_option("--log.format", logFormat, "logfmt (the default) or json, one record a line")
        ->type_name("FORMAT");

    // An answer here ends the run before any value is converted. A parse error gets the same form
    // of message as a bad value found further down.
    if (auto answer = command_line::ParseOrAnswer<ExporterOptions>(
            app, argc, argv, [](const CLI::ParseError& error) { return UsageError(error.what()); }))
        return std::move(*answer);

    // Converting inside one try gives every bad value the same usage answer. The first one found
    // is reported, in the order of these steps; exceptions of other types pass through to the
    // caller.
    try {
        options.limits = command_line::ReadSessionLimits(shared);
        if (maxProbes)
            options.maxProbes = static_cast<std::size_t>(
                command_line::IntegerOption("--max-probes", *maxProbes, 1, MostProbes));
        // The range starts at 1, so 0 keeps its one meaning in webThreads: not given, count the
        // cores.
        if (webThreads)
            options.webThreads = static_cast<std::size_t>(command_line::IntegerOption(
                "--web.threads", *webThreads, 1, static_cast<long>(MostWebThreads)));
        // The default goes in as text, so that it takes the same path as a given address and
        // listenTexts matches options.listen index by index, which the check at the end relies on.
        if (listenTexts.empty())
            listenTexts.push_back(DefaultListenAddress);
        for (const auto& text : listenTexts)
            options.listen.push_back(ParseListenAddress("--web.listen-address", text));
        for (const auto& text : allowTexts)
            options.allow.Add(text);
        if (!webConfigPath.empty())
            options.web = ReadWebConfig(webConfigPath);
        // Kept beside the parsed configuration because a reload needs the path again.
        options.webConfigPath = webConfigPath;
        const auto level = common::ParseLogLevel(logLevel);
        if (!level)
            throw std::invalid_argument("--log.level: '" + logLevel +
                                        "' is none of debug, info, warn, error");
        options.logLevel = *level;
        const auto format = common::ParseLogFormat(logFormat);
        if (!format)
            throw std::invalid_argument("--log.format: '" + logFormat +
                                        "' is neither logfmt nor json");
        options.logFormat = *format;
    } catch (const std::invalid_argument& error) {
        return UsageError(error.what());
    }
    // Runs after the conversions because it needs the finished allow list. One open address among
    // several is enough to refuse the whole command line, and the message quotes that address as
    // it was typed.
    for (std::size_t i = 0; i < options.listen.size(); ++i) {
        if (OpenToEveryone(options.allow, options.listen[i]))
            return {std::nullopt, common::ExitCode::BadUsage, "",
                    std::string(ProgramName) + ": listening on " + listenTexts[i] +
                        " needs --allow: reachable from the network, the exporter must not open "
                        "connections to any host\n"};
    }
    return {std::move(options), common::ExitCode::Success, "", ""};
}

} // namespace quenlo::exporter
