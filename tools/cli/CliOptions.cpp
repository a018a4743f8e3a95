/*
 * Turns the command line into a CliOptions, or into an exit code with the text to print. The work
 * goes in two passes: CLI11 first stores numbers, durations and module addresses as raw text, then
 * ParseCommandLine converts them once every option is known, so that --port applies wherever it
 * stands. The helpers of the second pass report bad input by throwing std::invalid_argument, which
 * ParseCommandLine turns into a usage error. The command is settled last, together with the
 * requests it sends.
 */
#include "CliOptions.h"

#include "CliExitCodes.h"
#include "CommandLineParse.h"
#include "DurationOption.h"
#include "ModuleOptions.h"
#include "ModuleWords.h"
#include "NumberOption.h"
#include "ProgramVersion.h"
#include "TargetsFile.h"
#include "TextEncoding.h"
#include "TypedRequest.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <iostream>
#include <stdexcept>

namespace quenlo::cli {

namespace {

constexpr const char* ProgramName = "quenlo-cli";

const char* const Synopsis = R"(Commands:
  quenlo-cli temp  HOST[:PORT]                 print the reply to Temp=?
  quenlo-cli out4  HOST[:PORT] on|off|state    send OUT4=1 / OUT4=0 / OUT4=? and print the reply
                                               (ON, OFF and ? are taken too)
  quenlo-cli send  HOST[:PORT] REQUEST...      send each REQUEST (name=value) on one connection,
                                               print each reply on its own line, in order
  quenlo-cli send  HOST[:PORT] -               the same, one REQUEST a line of standard input
  quenlo-cli watch HOST[:PORT]... [--targets FILE] [--every DURATION] [--spread DURATION]
                   [--count N] [--duration DURATION] [--csv FILE|-] [--json FILE|-]
                   [--pid-file FILE]
                                               log Temp=? of every module at each tick)";

// The exit codes are repeated here by hand, so a change in CliExitCodes.h has to be made in this
// text too.
const char* const Examples = R"(
Examples:
  quenlo-cli temp 192.168.1.100
  quenlo-cli out4 192.168.1.100:2000 on
  quenlo-cli send 192.168.1.100 OUT4=? Temp=?
  printf 'OUT4=1\nTemp=?\n' | quenlo-cli -q send 192.168.1.100 -
  quenlo-cli watch 192.168.1.100 192.168.1.101:2001 --every 10s --csv site.csv
  quenlo-cli watch --targets site.txt --every 1m --duration 1d --csv site.csv

watch ends with its summary on SIGINT or SIGTERM; SIGHUP opens its log files again (after
logrotate: see --pid-file), and a CSV log emptied under it gets its header again.

Exit codes: 0 success, 1 an unexpected failure of the system, 2 bad usage, argument or output
file, 3 no connection (refused, time-out, unknown host, no greeting), 4 the exchange failed after
connecting, 5 watch could not write its log (disk full...).)";

constexpr double ShortestDurationSeconds = 0.001;

// Read after parsing, so that the order of the options does not matter.
struct RawArguments {
    command_line::ModuleOptionTexts shared;
    std::string module; // temp, out4, send
    // Empty when the option is not given, which lets ReadNumbers leave the default in
    // WatchSettings alone.
    std::optional<std::string> count;
    std::optional<std::string> duration;
    std::string out4State;
    std::vector<std::string> requests;
};

// Keeps the order of the texts and any duplicates.
std::vector<engine::ModuleAddress> Addresses(const std::vector<std::string>& texts,
                                             std::uint16_t port) {
    std::vector<engine::ModuleAddress> addresses;
    for (const auto& text : texts)
        addresses.push_back(engine::ParseModuleAddress(text, port));
    return addresses;
}

// Both sources may be combined: the modules of the targets file come first, then those of the
// command line, with nothing merged when one appears in both.
std::vector<engine::ModuleAddress> WatchedModules(const RawArguments& raw, std::uint16_t port) {
    std::vector<engine::ModuleAddress> modules;
    if (raw.shared.targetsFile)
        modules = quenlo::engine::ReadTargetsFile(
            *raw.shared.targetsFile, port, quenlo::engine::TargetsSettleTime,
            [](const std::string& waiting) {
                // Called by ReadTargetsFile while it is still at work, hence the flush: the user
                // sees the reason for the delay during the wait.
                std::cerr << "quenlo-cli: " << waiting << std::endl;
            });
    for (auto& module : Addresses(raw.shared.modules, port))
        modules.push_back(std::move(module));
    // Either source alone is enough, so an empty list can be judged only after both have been
    // read.
    if (modules.empty())
        throw std::invalid_argument("watch: no module (HOST[:PORT] or --targets FILE)");
    return modules;
}

std::vector<std::string> WireRequests(const std::vector<std::string>& arguments) {
    std::vector<std::string> requests;
    for (const auto& argument : arguments) {
        // A single "-" never gets here, because ParseCommandLine takes it as standard input first.
        // What is refused is a "-" among other arguments, as in "send HOST Temp=? -".
        if (argument == "-")
            throw std::invalid_argument("send: - reads the requests from standard input, alone");
        requests.push_back(TypedRequest(argument));
    }
    return requests;
}

void ReadNumbers(const RawArguments& raw, CliOptions& options) {
    options.limits = command_line::ReadSessionLimits(raw.shared);
    WatchSettings& watch = options.watch;
    // watch.everySeconds still holds its default when it is passed here; the next line replaces
    // it.
    const auto schedule = command_line::ReadSampleSchedule(raw.shared, watch.everySeconds);
    watch.everySeconds = schedule.everySeconds;
    watch.spreadSeconds = schedule.spreadSeconds;
    // The bounds make 1 the smallest count, so 0 is not a way to ask for an endless watch.
    if (raw.count)
        watch.count = command_line::IntegerOption("--count", *raw.count, 1, LONG_MAX);
    if (raw.duration) {
        watch.durationSeconds = command_line::SecondsOption(
            "--duration", *raw.duration, ShortestDurationSeconds, command_line::LongestSeconds);
    }
}

// The words of out4: the bridge's ON and OFF too, and "state" for a "?" that a shell would expand.
std::string Out4Request(const std::string& state) {
    if (state == "on" || state == "ON")
        return ModuleWords::Out4On;
    if (state == "off" || state == "OFF")
        return ModuleWords::Out4Off;
    // Reached by "state" and "?" alone, because the parser's IsMember check admits just six words.
    // A word added to that check without a branch here would be sent as a query.
    return ModuleWords::Out4Query;
}

// Gives no options and two lines of text, for example "quenlo-cli: --csv - and --json - cannot
// both use stdout" and then the usage line.
ParsedCommandLine UsageError(const std::string& message) {
    return {std::nullopt, ExitCode::BadUsage, "",
            std::string(ProgramName) + ": " + message + "\n" + UsageLine() + "\n"};
}

} // namespace

std::string UsageLine() {
    return "Usage: quenlo-cli [OPTIONS] temp|out4|send|watch HOST[:PORT] ... (--help for more)";
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    // CLI11 keeps references to the fields of these two objects and fills them while parsing, so
    // they are declared before the app and must live as long as it does.
    CliOptions options;
    RawArguments raw;
    CLI::App app("Talks to Quenlo LM335 I/O modules over TCP: one-shot commands for scripts, and "
                 "temperature logging for one module or ten thousand.\n\n" +
                     std::string(Synopsis) + "\n",
                 ProgramName);
    app.footer(Examples);
    command_line::AddVersionFlag(app, ProgramName);
    // Exactly one subcommand. The chain of tests at the end relies on this to take watch as the
    // remaining case.
    app.require_subcommand(1);
    command_line::AddPortOption(app, raw.shared);
    command_line::AddTimeoutOptions(app, raw.shared);
    auto* verbose = app.add_flag("-v,--verbose", options.verbose,
                                 "the greeting and every line sent and received, on stderr");
    app.add_flag("-q,--quiet", options.quiet,
                 "nothing on stderr but a usage error: no failure message (the exit code tells), "
                 "no watch summary or live status")
        ->excludes(verbose);

    auto* temp = app.add_subcommand("temp", "print the reply to Temp=?");
    // temp, out4 and send share raw.module without conflict, since one command line runs only one
    // of them. watch takes a list and stores it in raw.shared.
    temp->add_option("module", raw.module, "the module")->type_name("HOST[:PORT]")->required();

    auto* out4 = app.add_subcommand("out4", "send OUT4=1 / OUT4=0 / OUT4=? and print the reply");
    out4->add_option("module", raw.module, "the module")->type_name("HOST[:PORT]")->required();
    // The comparison is case-sensitive: "on" and "ON" pass, "On" is a usage error.
    out4->add_option("state", raw.out4State, "on, off, or state to ask (ON, OFF, ? too)")
        ->type_name("on|off|state")
        ->required()
        ->check(CLI::IsMember({"on", "off", "state", "ON", "OFF", "?"}));

    auto* send =
        app.add_subcommand("send", "send each REQUEST on one connection, print each reply");
    send->add_option("module", raw.module, "the module")->type_name("HOST[:PORT]")->required();
    send->add_option("request", raw.requests, "name=value, or - for one a line of standard input")
        ->type_name("REQUEST|-")
        ->required();

    auto* watch = app.add_subcommand("watch", "log Temp=? of every module at each tick");
    command_line::AddModuleListOptions(*watch, raw.shared);
    command_line::AddScheduleOptions(*watch, raw.shared, options.watch.everySeconds);
    // Kept as text like --duration below, and converted by ReadNumbers after parsing. The file
    // paths need no conversion and go straight into the options.
    watch->add_option("--count", raw.count, "end after N ticks")->type_name("N");
    watch
        ->add_option("--duration", raw.duration,
                     "end after this time (" +
                         command_line::DurationForms(command_line::BareUnit::Seconds) + ")")
        ->type_name("DURATION");
    watch->add_option("--csv", options.watch.csvPath, "append rows to FILE as CSV (- for stdout)")
        ->type_name("FILE|-");
    watch
        ->add_option("--json", options.watch.jsonPath,
                     "append rows to FILE as JSON Lines (- for stdout)")
        ->type_name("FILE|-");
    watch
        ->add_option("--pid-file", options.watch.pidPath,
                     "write the process ID to FILE while watching (SIGHUP reopens the logs)")
        ->type_name("FILE");

    for (auto* command : {temp, out4, send, watch})
        command->fallthrough();

    // For "quenlo-cli tmp HOST", CLI11 complains that a subcommand is required, which hides the
    // typing error. When no subcommand was recognised and words are left over, the first of them,
    // "tmp", is named instead. A known command that lacks an argument keeps the library's message.
    const auto refused = [&app](const CLI::ParseError& error) {
        if (dynamic_cast<const CLI::RequiredError*>(&error) && app.get_subcommands().empty() &&
            !app.remaining().empty())
            return UsageError("unknown command \"" + app.remaining().front() + "\"");
        return UsageError(error.what());
    };
    // An answer ends the call before any raw text is converted. The explicit move is needed
    // because *answer is not a plain local variable, which return would move by itself.
    if (auto answer = command_line::ParseOrAnswer<CliOptions>(app, argc, argv, refused))
        return std::move(*answer);

    // Only std::invalid_argument becomes a usage error; an exception of another kind goes on to
    // the caller.
    try {
        // Read before the modules, as every address is parsed with this port at hand.
        const auto port = command_line::ReadModulePort(raw.shared);
        ReadNumbers(raw, options);
        // A CLI11 subcommand converts to true when it was given on the command line.
        options.modules = *watch ? WatchedModules(raw, port) : Addresses({raw.module}, port);
        if (*temp) {
            options.command = Command::Temp;
            options.requests = {ModuleWords::TemperatureQuery};
        } else if (*out4) {
            options.command = Command::Out4;
            options.requests = {Out4Request(raw.out4State)};
        } else if (*send) {
            options.command = Command::Send;
            // True only for a lone "-". The requests then stay empty here, since they are still to
            // be read from standard input.
            options.requestsFromInput = raw.requests == std::vector<std::string>{"-"};
            if (!options.requestsFromInput)
                options.requests = WireRequests(raw.requests);
        } else {
            options.command = Command::Watch;
            options.requests = {ModuleWords::TemperatureQuery};
            // CSV rows and JSON lines mixed in one stream could not be read back as either format.
            // Two files, or one file and stdout, are accepted.
            if (options.watch.csvPath == "-" && options.watch.jsonPath == "-")
                throw std::invalid_argument("--csv - and --json - cannot both use stdout");
        }
    } catch (const std::invalid_argument& error) {
        return UsageError(error.what());
    }
    return {std::move(options), ExitCode::Success, "", ""};
}

} // namespace quenlo::cli
