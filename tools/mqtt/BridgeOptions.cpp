/*
 * Turns the argument vector into either a filled BridgeOptions or an exit code with the text to
 * print. CLI11 writes plain values straight into the options, while values that need checking or
 * converting first land as text in RawArguments. Once the parse succeeds, one try block converts
 * those texts in order, fills in defaults that depend on other options, and checks prefixes,
 * client ID and module list. A value found bad there throws std::invalid_argument, which ends in
 * the same usage error as a fault CLI11 finds itself. CheckTopicIds is visible outside because its
 * rule holds for any inventory read, not just the first.
 */
#include "BridgeOptions.h"

#include "CommandLineParse.h"
#include "DurationOption.h"
#include "ExitCodes.h"
#include "ModuleList.h"
#include "ModuleOptions.h"
#include "ProgramVersion.h"
#include "StrictUtf8.h"
#include "TextEncoding.h"
#include "TopicNames.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <unistd.h>

namespace quenlo::mqtt {

namespace {

// The default client ID spells this name out for itself, so a change here does not alter the ID
// that brokers' access rules refer to.
constexpr const char* ProgramName = "quenlo-mqtt";
constexpr std::uint16_t DefaultBrokerPort = 1883;
constexpr std::uint16_t DefaultTlsBrokerPort = 8883;
// BrokerTimeHelp writes this bound out as "1h", so the two must change together.
constexpr std::chrono::milliseconds MaxBrokerTime = std::chrono::hours(1);
constexpr const char* DefaultDiscoveryPrefix = "homeassistant"; // Home Assistant's own
// A default ID is cut to this length, but one given with --client-id is refused when longer. The
// error text repeats the number.
constexpr std::size_t MaxClientId = 128;
constexpr std::size_t MachineIdShown = 8;
constexpr std::streamsize MaxPasswordBytes = 65535; // what an MQTT password can hold

// Shown both by --help and after every usage error. It is written by hand, so an option added to
// the parser appears here only if it is added here too.
const char* const Synopsis =
    R"(Usage: quenlo-mqtt --broker HOST[:PORT] [--every DURATION] [--spread DURATION] [--prefix TOPIC]
                   [--ha-discovery[=PREFIX]] [--client-id ID] [--username USER --password-file FILE]
                   [--cafile FILE [--cert FILE --key FILE]] [--commands [--switch-gap DURATION]]
                   [--targets FILE] [--connect-timeout DURATION] [--read-timeout DURATION]
                   [--broker-timeout DURATION] [--broker-retry DURATION] [MODULE...]
)";

const char* const Footer = R"(
Published, retained, QoS 1 (ID is HOST_PORT, every character outside [A-Za-z0-9-] as _):
  PREFIX/ID/temperature   the reply to Temp=? when it is a decimal number (degrees Celsius)
  PREFIX/ID/status        online after a good exchange, offline after a failure
  PREFIX/ID/error         the failure's text (not retained)
  PREFIX/ID/out4          ON or OFF as the module answers OUT4=? (at each connection and tick,
                          and after each command)
  PREFIX/ID/failure       the last failure, {"text": ..., "code": N} (N the socket error number)
  PREFIX/bridge/CLIENT/modules-online  how many of its modules are online
  PREFIX/bridge/CLIENT/status      online; offline when the bridge stops (the broker's last
                                   will); CLIENT is --client-id
  PREFIX/bridge/CLIENT/modules/ID  HOST:PORT of each module this bridge publishes, so that it
                                   empties only its own modules when they are gone
With --commands, PREFIX/ID/out4/set takes exactly ON or OFF and switches that module's OUT4 once,
if the module answers within the time-outs; nothing else ever reaches a module. A command that
arrives while another waits for the module replaces it; two commands to one module go out
--switch-gap apart at least.
--ha-discovery=PREFIX gives the discovery prefix; the word after a bare --ha-discovery is a module.
Home Assistant's "online" on PREFIX/status has every config and state published again.
SIGHUP reads --targets again: modules added are published, modules removed are emptied.

Exit codes: 0 stopped by SIGINT or SIGTERM, 1 the broker refused the bridge (credentials,
authorisation, TLS), the event loop stopped or the system refused what the bridge needs, 2 bad
usage or argument.)";

// Option values as typed, for those that cannot be stored before they are checked. An empty
// optional means the option was not given, which leaves the default in BridgeOptions standing.
struct RawArguments {
    std::string broker;
    std::optional<std::string> passwordFile;
    command_line::ModuleOptionTexts shared;
    std::optional<std::string> clientId;
    std::optional<std::string> brokerTimeout;
    std::optional<std::string> brokerRetry;
};

std::string ReadPassword(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::invalid_argument("--password-file: cannot read \"" + path + "\"");
    // One byte more than the limit, so that a file too long can be told from one that just fits:
    // 65535 bytes pass, while 65536 or more fill the buffer and are refused.
    std::string password(static_cast<std::size_t>(MaxPasswordBytes) + 1, '\0');
    file.read(password.data(), MaxPasswordBytes + 1);
    password.resize(static_cast<std::size_t>(file.gcount()));
    // Reaching the end of the file early sets eofbit and failbit, which is the usual case here, so
    // only bad() counts as a failed read.
    if (file.bad() || static_cast<std::streamsize>(password.size()) > MaxPasswordBytes)
        throw std::invalid_argument("--password-file: \"" + path +
                                    "\" is not a password of at most 65535 bytes");
    // An editor's final line break is not part of the password.
    if (password.ends_with('\n'))
        password.pop_back();
    // At most one line break goes: "pw\r\n" gives "pw", but "pw\n\n" keeps its first "\n". An
    // empty file gives an empty password, not an error.
    if (password.ends_with('\r'))
        password.pop_back();
    return password;
}

// A module's name goes as it is into the discovery JSON, the topics' texts and the log: it must be
// UTF-8 text, which a Latin-1 or Windows-1252 byte is not. Told with where it is.
void CheckUtf8Arguments(const std::vector<std::string>& modules) {
    for (const auto& module : modules) {
        try {
            // Called only for the exception it throws on malformed text; the decoded result is not
            // needed.
            DecodeUtf8(module);
        } catch (const MalformedUtf8& error) {
            // Rethrown as std::invalid_argument, the type ParseBridgeCommandLine turns into a
            // usage error. The name's bytes are converted for display, since they are not UTF-8
            // and would garble the message.
            throw std::invalid_argument("MODULE " + engine::Windows1252ToShownUtf8(module) + ": " +
                                        error.what());
        }
    }
}

// What every broker takes in a client ID, and an access rule can name without quoting.
bool KeptInClientId(char c) {
    // Plain ranges do not depend on the locale and, unlike std::isalnum, are well defined for a
    // negative char, such as a byte of a UTF-8 sequence.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool IsClientId(const std::string& id) {
    return !id.empty() && id.size() <= MaxClientId &&
           std::all_of(id.begin(), id.end(), KeptInClientId);
}

// This machine, as far as it tells: its host name for whoever reads the broker's log, and the
// start of its machine ID, since two installs are often both "raspberrypi".
std::string MachineTag() {
    // Zero-filled and offered one byte short, so the name stays terminated even if gethostname
    // cuts it without a terminator.
    char host[256] = {};
    std::string tag = gethostname(host, sizeof host - 1) == 0 ? host : "";
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string id;
        // Extraction stops at white space, so the ID comes without its line break. A file that is
        // absent, empty or too short is passed over for the next path.
        if (file >> id && id.size() >= MachineIdShown) {
            // Host "pi" and machine ID "0123456789abcdef" give "pi-01234567"; with no host name
            // the tag is "01234567" alone.
            tag += (tag.empty() ? "" : "-") + id.substr(0, MachineIdShown);
            break;
        }
    }
    // Empty when neither the host name nor a machine ID could be had; DefaultClientId then leaves
    // out the dash as well.
    return tag;
}

// The same on every start, so that the broker's access rules can name the bridge and its
// retained records are found again; made of the prefix and the machine, so that two installs on
// one broker never take each other's session.
std::string DefaultClientId(const std::string& prefix) {
    const std::string machine = MachineTag();
    std::string id = "quenlo-mqtt-" + prefix + (machine.empty() ? "" : "-" + machine);
    // The prefix may hold topic levels: "home/io" on machine "pi-01234567" gives
    // "quenlo-mqtt-home_io-pi-01234567". A character of several UTF-8 bytes becomes as many
    // underscores.
    for (char& c : id) {
        if (!KeptInClientId(c))
            c = '_';
    }
    // With the characters replaced above and the length cut here, a default ID always satisfies
    // IsClientId.
    return id.substr(0, MaxClientId);
}

// The result carries no options, so a caller must look at the exit code or the optional before
// using them. Synopsis ends in a line break, which puts the hint about --help on its own line.
ParsedBridgeCommandLine UsageError(const std::string& message) {
    return {std::nullopt, common::ExitCode::BadUsage, "",
            std::string(ProgramName) + ": " + message + "\n" + Synopsis + "(--help for more)\n"};
}

// A broker time's help: what it is, its bounds, its default and the forms it takes.
std::string BrokerTimeHelp(const std::string& what, std::chrono::nanoseconds current) {
    // One unit for both the default and the accepted forms, so that the default is shown as a user
    // could type it.
    const auto bare = command_line::BareUnit::Milliseconds;
    return what + ", 1ms to 1h (default " + command_line::BareDurationText(current, bare) + "; " +
           command_line::DurationForms(bare) + ")";
}

// CLI11 would take the word after a bare --ha-discovery as its prefix, and a module given there
// would silently become one: the prefix comes with = only.
std::vector<const char*> BareDiscoveryTakesNoWord(int argc, const char* const* argv) {
    // Static because the returned vector keeps a pointer into this string after the function has
    // returned.
    static const std::string Bare = std::string("--ha-discovery=") + DefaultDiscoveryPrefix;
    std::vector<const char*> args(argv, argv + argc);
    for (auto& arg : args) {
        // Whatever follows "--" is positional, so the same word there is left alone as a module.
        if (std::string_view(arg) == "--")
            break;
        // Only the bare word matches; a form with = passes unchanged. "--ha-discovery boiler"
        // becomes "--ha-discovery=homeassistant boiler", and boiler stays a module.
        if (std::string_view(arg) == "--ha-discovery")
            arg = Bare.c_str();
    }
    return args;
}
} // namespace

ParsedBridgeCommandLine ParseBridgeCommandLine(int argc, const char* const* argv) {
    // CLI11 keeps references to the members of these two objects and writes to them during the
    // parse, so both must outlive it. The defaults already in the options also supply the values
    // quoted in the help.
    BridgeOptions options;
    RawArguments raw;
    CLI::App app("Bridges Quenlo LM335 I/O modules to an MQTT broker: each module's temperature "
                 "and state\npublished, retained, for Home Assistant, Node-RED and the like; "
                 "OUT4 switched from the\nbroker with --commands.",
                 ProgramName);
    // The usage is the interface as documented, not CLI11's generated line.
    app.formatter(std::make_shared<command_line::UsageFormatter>(Synopsis));
    app.footer(Footer);
    command_line::AddVersionFlag(app, ProgramName);
    app.add_option("--broker", raw.broker, "the MQTT broker (port 1883, or 8883 with --cafile)")
        ->type_name("HOST[:PORT]")
        ->required();
    command_line::AddScheduleOptions(app, raw.shared, options.everySeconds);
    app.add_option("--prefix", options.prefix, "first level(s) of every topic (default quenlo)")
        ->type_name("TOPIC");
    auto* discovery =
        app.add_option("--ha-discovery", options.discoveryPrefix,
                       "publish Home Assistant discovery configs (prefix default homeassistant)")
            ->type_name("[PREFIX]")
            ->expected(0, 1);
    app.add_option("--client-id", raw.clientId,
                   "the bridge's name on the broker, for its access rules, and under the prefix "
                   "(default quenlo-mqtt-PREFIX-HOST-MACHINE)")
        ->type_name("ID");
    auto* username =
        app.add_option("--username", options.broker.username, "user name on the broker")
            ->type_name("USER");
    app.add_option("--password-file", raw.passwordFile,
                   "the password, read from FILE (never from the command line)")
        ->type_name("FILE")
        ->needs(username);
    auto* cafile = app.add_option("--cafile", options.broker.caFile,
                                  "TLS, the broker's certificate checked against these CAs")
                       ->type_name("FILE");
    auto* cert = app.add_option("--cert", options.broker.certFile, "client certificate (PEM)")
                     ->type_name("FILE")
                     ->needs(cafile);
    auto* key = app.add_option("--key", options.broker.keyFile, "client certificate's key (PEM)")
                    ->type_name("FILE")
                    ->needs(cafile);
    // Each needs the other, so a certificate without its key, or a key without its certificate, is
    // refused during the parse. This can be set only once both options exist.
    cert->needs(key);
    key->needs(cert);
    app.add_flag("--commands", options.commands,
                 "take OUT4 commands from PREFIX/ID/out4/set (read-only without)");
    command_line::AddTimeoutOptions(app, raw.shared);
    command_line::AddSwitchGapOption(app, raw.shared);
    app.add_option("--broker-timeout", raw.brokerTimeout,
                   BrokerTimeHelp("time for the broker's TCP, TLS and MQTT handshakes together",
                                  options.broker.connectTimeout))
        ->type_name("DURATION");
    app.add_option("--broker-retry", raw.brokerRetry,
                   BrokerTimeHelp("time before the broker is tried again, doubling up to 30 "
                                  "times it",
                                  options.broker.retryDelay))
        ->type_name("DURATION");
    command_line::AddModuleListOptions(app, raw.shared);

    const auto args = BareDiscoveryTakesNoWord(argc, argv);
    // A value here means the command line is already settled, as with --help or a parse error, and
    // none of the checks below run. Otherwise the texts are in place and still have to be
    // converted.
    if (auto answer = command_line::ParseOrAnswer<BridgeOptions>(
            app, static_cast<int>(args.size()), args.data(),
            [](const CLI::ParseError& error) { return UsageError(error.what()); }))
        return std::move(*answer);

    try {
        // An empty prefix, as in "--ha-discovery=", also means the default. Without the option the
        // prefix stays unset.
        if (discovery->count() > 0 &&
            (!options.discoveryPrefix || options.discoveryPrefix->empty()))
            options.discoveryPrefix = DefaultDiscoveryPrefix;
        // Port 0 stands for "none written", because the right default depends on whether TLS is
        // used.
        const engine::ModuleAddress broker = engine::ParseModuleAddress(raw.broker, 0);
        options.broker.host = broker.host;
        // A written port wins with or without TLS. Otherwise --cafile decides: "mq" gives 8883
        // with it and 1883 without it.
        options.broker.port = broker.port != 0        ? broker.port
                              : options.broker.caFile ? DefaultTlsBrokerPort
                                                      : DefaultBrokerPort;
        if (raw.passwordFile)
            options.broker.password = ReadPassword(*raw.passwordFile);
        options.broker.clientId = raw.clientId ? *raw.clientId : DefaultClientId(options.prefix);
        // Only an ID from --client-id can fail here. An empty one is refused, not replaced by the
        // default.
        if (!IsClientId(options.broker.clientId))
            throw std::invalid_argument("--client-id: \"" +
                                        engine::Windows1252ToShownUtf8(options.broker.clientId) +
                                        "\" is not 1 to 128 of A-Z a-z 0-9 _ . -");
        // Both prefixes become topic levels and follow the same rule; the null entry stands for
        // discovery being off. The first problem found is the one reported.
        for (const auto* prefix :
             {&options.prefix, options.discoveryPrefix ? &*options.discoveryPrefix : nullptr}) {
            if (prefix == nullptr)
                continue;
            if (const auto problem = TopicPrefixProblem(*prefix))
                throw std::invalid_argument(*problem);
        }
        const auto schedule = command_line::ReadSampleSchedule(raw.shared, options.everySeconds);
        options.everySeconds = schedule.everySeconds;
        options.spreadSeconds = schedule.spreadSeconds;
        options.limits = command_line::ReadSessionLimits(raw.shared);
        options.switchGap = command_line::ReadSwitchGap(raw.shared);
        if (raw.brokerTimeout)
            options.broker.connectTimeout =
                command_line::MillisecondsOption("--broker-timeout", *raw.brokerTimeout,
                                                 std::chrono::milliseconds(1), MaxBrokerTime);
        if (raw.brokerRetry)
            options.broker.retryDelay = command_line::MillisecondsOption(
                "--broker-retry", *raw.brokerRetry, std::chrono::milliseconds(1), MaxBrokerTime);
        CheckUtf8Arguments(raw.shared.modules);
        // Fills options.inventory as well as returning the modules, so that the same sources can
        // be read again later.
        options.modules = command_line::ReadModuleList(raw.shared, ProgramName, options.inventory);
        // Needs the complete list, since a module from --targets can clash with one from the
        // command line.
        CheckTopicIds(options.modules);
    } catch (const std::invalid_argument& error) {
        return UsageError(error.what());
    }
    return {std::move(options), common::ExitCode::Success, "", ""};
}

// One module, one ID: two names for one module, or two modules sharing an ID, would publish
// over each other; "bridge" is the bridge's own status.
void CheckTopicIds(const std::vector<engine::ModuleAddress>& modules) {
    std::map<std::string, std::string> byId;
    for (const auto& module : modules) {
        // emplace leaves an existing entry alone, so on a clash `at` still holds the first module
        // and the message can name both. By the ID rule in the help, hosts "io.lan" and "io_lan"
        // on one port would clash.
        const auto [at, added] = byId.emplace(TopicId(module), module.Written());
        if (!added)
            throw std::invalid_argument(at->second + " and " + module.Written() +
                                        " share the topic ID " + at->first);
        // The comparison is case-sensitive, as MQTT topics are, so an ID "Bridge" is accepted.
        if (at->first == "bridge")
            throw std::invalid_argument(module.Written() +
                                        ": the topic ID bridge is the bridge's own");
    }
}

} // namespace quenlo::mqtt
