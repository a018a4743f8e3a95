/*
 * Turns the gateway's command line into a GatewayOptions, or into the text and exit code to end
 * with. Parsing runs in two passes: CLI11 first collects most values as plain text, then
 * ParseGatewayCommandLine converts and checks them one after another, throwing
 * std::invalid_argument for a bad one. UsageError gives both passes the same form of message and
 * exit code. The listen address and the allow list must both be read before they are judged
 * together. The help texts state limits and a register map that other code carries out, so they
 * have to change along with it.
 */
#include "ModbusOptions.h"

#include "CommandLineParse.h"
#include "DurationOption.h"
#include "ExitCodes.h"
#include "ListenAddress.h"
#include "ModuleList.h"
#include "ModuleOptions.h"
#include "NumberOption.h"
#include "ProgramVersion.h"

#include <CLI/CLI.hpp>

#include <stdexcept>

namespace quenlo::modbus {

namespace {

// Shared by the help, the version flag, the usage errors and the reading of the module list, so
// that they all name the program alike.
constexpr const char* ProgramName = "quenlo-modbus";
// 65536. The help text and the check of --max-clients both take the limit from here, so they
// cannot drift apart.
constexpr long MostClients = 1 << 16;
constexpr long LongestIdleSeconds = 86400;

// Printed both by --help, through the formatter, and by every usage error. It is written by hand,
// so an option added below appears here only if it is added here too. The text ends in a line
// break, which UsageError relies on to start its hint on a new line.
const char* const Synopsis =
    R"(Usage: quenlo-modbus [--listen ADDR:PORT] [--allow CIDR]... [--commands [--switch-gap DURATION]]
                     [--stale exception|value] [--every DURATION] [--spread DURATION]
                     [--max-clients N] [--idle-timeout DURATION] [--connect-timeout DURATION]
                     [--read-timeout DURATION] [--targets FILE] [MODULE...]
)";

const char* const Description =
    R"(Serves Quenlo LM335 I/O modules as Modbus TCP units, for PLCs, SCADA, HMIs, Home Assistant
and Node-RED. Every module is sampled on the shared schedule (Temp=? and OUT4=? each --every)
and every read is answered from its latest sample at once, however often clients poll.
)";

// The map and the exception rules repeat what ModuleRegisters answers, and the unit rules what
// UnitMap builds; a change there needs one here. The raw string begins with a line break, so the
// footer starts with an empty line.
const char* const Footer = R"(
Each module's unit is stated by its --targets line, "NAME = HOST[:PORT] unit=ID", or
"unit=ID@PORT" to serve it on another listen port (more than 247 modules need several). With
exactly one module, units 0, 1 and 255 reach it. The unit map is printed at start.

Map, the same in the input (FC04) and holding (FC03) registers, PDU addresses from 0:
  0    temperature x 100, int16 (-5.25 C is -525)    4  age of the temperature, s (65535 never)
  1    OUT4 0/1; written with FC06/FC10 (--commands)  5  0 fresh 1 stale 2 offline 3 never
  2-3  temperature, float32, high word first             answered 4 reply not a number
                                                      6  failure code   7  round trip, ms
                                                      8-9  samples taken, uint32 high word first
  coil 0: OUT4 (FC01, FC05, FC0F)    discrete inputs 0 OUT4, 1 online, 2 temperature fresh
A read of registers 0-3, coil 0 or discrete input 0 while the module is offline, never
answered, or its sample older than three --every, gets exception 0x0B (--stale value: 0x8000,
NaN, 0xFFFF instead). Writes (--commands only) are answered once the module confirmed them.
SIGHUP reads --targets again.

Exit codes: 0 stopped by SIGINT or SIGTERM (or --help, --version); 1 it could not serve (a port
cannot be listened on, the event loop stopped); 2 a bad command line or targets file.)";

// Builds the whole refusal: no options, the BadUsage code, and the message led by the program name
// and followed by the synopsis. The third member stays empty, as it does on success.
ParsedGatewayCommandLine UsageError(const std::string& message) {
    return {std::nullopt, common::ExitCode::BadUsage, "",
            std::string(ProgramName) + ": " + message + "\n" + Synopsis + "(--help for more)\n"};
}

// The match is exact, so "Value" or an empty text is refused too. The exception thrown here
// becomes a usage error in ParseGatewayCommandLine.
StaleAnswer ReadStale(const std::string& text) {
    if (text == "exception")
        return StaleAnswer::Exception;
    if (text == "value")
        return StaleAnswer::Sentinel;
    throw std::invalid_argument("--stale: \"" + text + "\" is neither exception nor value");
}

} // namespace

// CLI11 keeps references to the variables bound below and writes to them while parsing, so they
// are declared before the app and must live until the parse is over.
ParsedGatewayCommandLine ParseGatewayCommandLine(int argc, const char* const* argv) {
    GatewayOptions options;
    // The default is text as well, so it goes through the same ParseListenAddress as an address
    // given by the user.
    std::string listenText = "127.0.0.1:502";
    std::vector<std::string> allowTexts;
    // An optional left empty means the option was not given; the default in GatewayOptions then
    // stands and nothing is converted.
    std::optional<std::string> staleText;
    std::optional<std::string> maxClientsText;
    std::optional<std::string> idleText;
    // Collects the texts of the options added by the command_line helpers. The same object must go
    // to the Add calls before the parse and to the Read calls after it.
    command_line::ModuleOptionTexts shared;

    CLI::App app(Description, ProgramName);
    // The usage is the interface as documented, not CLI11's generated line.
    app.formatter(std::make_shared<command_line::UsageFormatter>(Synopsis));
    app.footer(Footer);
    command_line::AddVersionFlag(app, ProgramName);
    app.add_option("--listen", listenText,
                   "the address and first port to serve on (default 127.0.0.1:502; 0 lets the "
                   "system pick the port)")
        ->type_name("ADDR:PORT");
    app.add_option("--allow", allowTexts,
                   "the clients that may connect, IPv4 ranges or addresses; needed to listen "
                   "elsewhere than on loopback (repeatable)")
        ->type_name("CIDR")
        ->allow_extra_args(false); // each --allow its one range: the modules follow
    // Bound straight to the options: a flag has no text that would need a check in the second
    // pass.
    app.add_flag("--commands", options.commands,
                 "carry out writes to coil 0 and holding register 1 (read-only without)");
    command_line::AddSwitchGapOption(app, shared);
    app.add_option("--stale", staleText,
                   "what a read of a measurement not vouched for gets: exception (0x0B, the "
                   "default) or value (sentinels)")
        ->type_name("exception|value");
    command_line::AddScheduleOptions(app, shared, options.everySeconds);
    // The default shown is read from the still untouched options, so the help follows a change of
    // the member's initializer. The same holds for the idle timeout below.
    app.add_option("--max-clients", maxClientsText,
                   "connections at once, 1 to " + std::to_string(MostClients) + " (default " +
                       std::to_string(options.maxClients) +
                       "); one client address may hold all but a sixteenth")
        ->type_name("N");
    app.add_option("--idle-timeout", idleText,
                   "how long a connection may go without a whole request before it is closed, "
                   "0.1 to " +
                       std::to_string(LongestIdleSeconds) + " s (default " +
                       command_line::BareDurationText(options.idleTimeout,
                                                      command_line::BareUnit::Seconds) +
                       "; " + command_line::DurationForms(command_line::BareUnit::Seconds) + ")")
        ->type_name("DURATION");
    command_line::AddTimeoutOptions(app, shared);
    command_line::AddModuleListOptions(app, shared);

    // An answer here means there is nothing left to convert: the parse itself ended the matter,
    // for example with a usage error made by the lambda. It is returned as it is.
    if (auto answer = command_line::ParseOrAnswer<GatewayOptions>(
            app, argc, argv, [](const CLI::ParseError& error) { return UsageError(error.what()); }))
        return std::move(*answer);

    // The first bad value ends the pass, so one message names one problem even if several options
    // are wrong. Only std::invalid_argument is turned into a usage error; another exception type
    // would leave the function.
    try {
        options.listen = engine::ParseListenAddress("--listen", listenText);
        for (const auto& text : allowTexts) {
            if (text.find('/') == std::string::npos && text.find(':') != std::string::npos)
                throw std::invalid_argument("--allow: \"" + text +
                                            "\": a client is an address or a range, no port");
            options.allow.Add(text);
        }
        // Checked once the whole list is read, because it asks about the list and not about one
        // entry. An empty list passes here and is judged by the next check.
        if (!options.allow.Empty() && !options.allow.HasAddressEntries())
            throw std::invalid_argument("--allow takes IPv4 addresses and ranges, not names: a "
                                        "client is checked before anything is looked up");
        // Depends on both options.listen and options.allow, so it must stay after the two are
        // filled. The default loopback address needs no --allow.
        if (engine::OpenToEveryone(options.allow, options.listen))
            throw std::invalid_argument(
                "--listen " + listenText +
                " is not loopback: Modbus has no security of its own, so say which clients may "
                "connect with --allow CIDR");
        if (staleText)
            options.staleAnswer = ReadStale(*staleText);
        options.switchGap = command_line::ReadSwitchGap(shared);
        // The lower bound of 1 keeps the cast to an unsigned size from ever seeing a negative
        // number.
        if (maxClientsText)
            options.maxClients = static_cast<std::size_t>(
                command_line::IntegerOption("--max-clients", *maxClientsText, 1, MostClients));
        // A bare number counts as seconds. The bounds are 100 ms and 86400 s, and the result is
        // rounded to the nearest millisecond: 1.2346 s becomes 1235 ms.
        if (idleText)
            options.idleTimeout =
                std::chrono::round<std::chrono::milliseconds>(command_line::DurationOption(
                    "--idle-timeout", *idleText, command_line::BareUnit::Seconds,
                    std::chrono::milliseconds(100), std::chrono::seconds(LongestIdleSeconds)));
        // everySeconds goes in as the parse left it and is then replaced by the schedule's own
        // value, so the interval and the spread stored are the pair that was read together.
        const auto schedule = command_line::ReadSampleSchedule(shared, options.everySeconds);
        options.everySeconds = schedule.everySeconds;
        options.spreadSeconds = schedule.spreadSeconds;
        options.limits = command_line::ReadSessionLimits(shared);
        // The inventory is handed over along with the list because the gateway needs it later to
        // read the modules again; nothing else in this function sets it.
        options.modules = command_line::ReadModuleList(shared, ProgramName, options.inventory);
    } catch (const std::invalid_argument& error) {
        return UsageError(error.what());
    }
    return {std::move(options), common::ExitCode::Success, "", ""};
}

} // namespace quenlo::modbus
