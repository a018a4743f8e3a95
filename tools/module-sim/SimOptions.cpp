/*
 * Turns the simulator's arguments into a SimOptions, or into a text to print with an exit code.
 * CLI11 does the splitting: flags land directly in the options, while values stay text and are
 * converted afterwards under stricter rules, each with its own range and error wording. A rejected
 * argument travels as an Invalid exception to ParseSimCommandLine, which builds the error and
 * usage lines from it. The checks that combine several options run last, once the single values
 * have been read.
 */
#include "SimOptions.h"

#include "CommandLineParse.h"
#include "DurationOption.h"
#include "ExitCodes.h"
#include "ProgramVersion.h"
#include "StrictNumber.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <limits>
#include <map>
#include <memory>

namespace quenlo::sim {

namespace {

constexpr int DefaultSegmentDelayMs = 50;
// The help text of --segment-delay spells this limit out as 1m, so the two change together.
constexpr std::chrono::milliseconds MaxSegmentDelay = std::chrono::minutes(1);
// 1 << 20 is 1048576, the figure written out by hand in the error text of --segment.
constexpr std::size_t MaxSegmentBytes = 1 << 20;

constexpr const char* Description =
    R"(Simulated Quenlo I/O module: an LM335 on AI1 and the digital output OUT4, served over TCP.
Requests end with a NUL byte; each is answered with one line ended by CR LF:
  Temp=?          temperature in degrees Celsius, one decimal
  OUT4=1, OUT4=0  set OUT4, answer its new state
  OUT4=?          answer the state of OUT4
  anything else   one error line naming the request
It prints one line "listening on ADDRESS:PORT" per module, then "ready", then one line
per exchange.)";

constexpr const char* Footer =
    "Stops on SIGINT or SIGTERM. Exit codes: 0 stopped, 1 cannot listen, 2 bad arguments.";

constexpr const char* FaultGroup = "Fault switches, to exercise a client's failure paths";

// One line naming every option, for the error path.
std::string UsageLine() {
    // Written by hand and used both for the help and after an error, so an option added in the
    // constructor has to be added here too.
    return "usage: quenlo-module-sim [--listen ADDRESS] [--port N] [--seed N] [--modules N] "
           "[--ambient CELSIUS] [--quiet] [--version] [--no-greeting] [--close-after-greeting] "
           "[--silent] [--segment N [--segment-delay DURATION]] [--extra-line] [--long-reply] "
           "[--nul-in-reply] [--stuck-out4] [--close-instead | --reset-instead] [--help]";
}

// The programs' strict number, within [low, high].
template <typename Integer>
bool ParseDecimal(const std::string& text, Integer low, Integer high, Integer& value) {
    // On failure the target keeps its former value; it is written only once the number has passed
    // both bounds.
    const auto parsed = common::WholeNumber<Integer>(text);
    if (!parsed || *parsed < low || *parsed > high)
        return false;
    value = *parsed;
    return true;
}

// Carries the reason for a rejection up to ParseSimCommandLine. It does not derive from
// std::exception, so only a handler that names it catches it.
struct Invalid {
    std::string reason;
};

// The options as CLI11 reads them: flags straight into the options, values as typed, checked
// afterwards against this program's own strict rules.
class CommandLine {
public:
    CommandLine() : app_(Description, "quenlo-module-sim") {
        // Removes CLI11's built-in help flag, which would leave parse() through an exception. The
        // program's own -h is a plain flag, looked at only after the whole line has been checked.
        app_.set_help_flag();
        // The usage line is the program's own, naming every option, where CLI11's would say
        // [OPTIONS].
        app_.formatter(std::make_shared<command_line::UsageFormatter>(UsageLine() + "\n"));
        app_.footer(Footer);
        AddValue("--listen", "ADDRESS", "IPv4 address to listen on (default 127.0.0.1)",
                 "--listen needs an IPv4 address");
        AddValue("--port", "N",
                 "TCP port, 0 lets the system pick one (default " +
                     std::to_string(common::DefaultModulePort) + ")",
                 "--port needs a number from 0 to 65535");
        AddValue("--seed", "N", "seed of the sensor's noise, for repeatable readings",
                 "--seed needs a number from 0 to 4294967295");
        AddValue("--modules", "N",
                 "N independent modules (own sensor, own OUT4) on ports PORT to PORT+N-1, or on "
                 "ports the system picks with --port 0 (1 to 10000, default 1); their seeds are "
                 "SEED, SEED+1...",
                 "--modules needs a number from 1 to " + std::to_string(SimOptions::MaxModules));
        AddValue("--ambient", "CELSIUS",
                 "the ambient the sensors start at and wander around, -40 to 100 (default 25)",
                 "--ambient needs whole degrees Celsius from -40 to 100");
        AddFlag("--quiet", options_.quiet, "no line per exchange or per client", "Options");
        AddFlag("-h,--help", showHelp_, "this text", "Options");
        AddFlag("--version", showVersion_, "print the version and exit", "Options");
        FaultSwitches& faults = options_.faults;
        AddValue("--segment", "N", "send every line in pieces of N bytes...",
                 "--segment needs a number of bytes from 1 to 1048576", FaultGroup);
        AddValue("--segment-delay", "DURATION",
                 "...this far apart, up to 1m (default 50; " +
                     command_line::DurationForms(command_line::BareUnit::Milliseconds) + ")",
                 "--segment-delay needs a duration", FaultGroup);
        // Flags added without a group, from here on, fall under the fault heading of the help.
        AddFlag("--no-greeting", faults.noGreeting, "send no greeting line on connect");
        AddFlag("--close-after-greeting", faults.closeAfterGreeting,
                "close the connection right after the greeting");
        AddFlag("--silent", silent_, "never answer a request");
        AddFlag("--extra-line", faults.extraLine, "send an extra line after every reply");
        AddFlag("--long-reply", faults.longReply, "make every reply line longer than 16384 bytes");
        AddFlag("--nul-in-reply", faults.nulInReply, "put a NUL byte inside every reply line");
        AddFlag("--stuck-out4", faults.stuckOut4,
                "keep OUT4 as it is: answer OUT4=1 and OUT4=0 with the state it stays in");
        AddFlag("--close-instead", closeInstead_, "close the connection instead of answering");
        AddFlag("--reset-instead", resetInstead_, "reset the connection instead of answering");
    }

    std::string Help() const { return app_.help(); }
    bool HelpAskedFor() const { return showHelp_; }
    bool VersionAskedFor() const { return showVersion_; }

    SimOptions Parse(const std::vector<std::string>& args) {
        RefuseWhatCli11WouldTake(args);
        // This overload of CLI11's parse() takes its arguments last first, as it consumes them
        // from the back of the vector.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            app_.parse(reversed);
        } catch (const CLI::ExtrasError&) {
            throw Invalid{"unknown argument '" + app_.remaining().front() + "'"};
        } catch (const CLI::ParseError& error) {
            // A value option at the end, without its value.
            const std::string what = error.what();
            // The colon ends the name, so that a message about --segment-delay is not taken for
            // one about --segment.
            for (const auto& [name, needs] : needs_)
                if (what.starts_with(name + ":"))
                    throw Invalid{needs};
            throw Invalid{what};
        }
        // Fills in the port, the module count and the segment settings, which the checks below
        // compare.
        ReadValues();
        ReadAnswerMode();
        // The last module listens on port + modules - 1: from port 65530, six modules end at 65535
        // and are accepted, seven are refused. With port 0 the system picks each port, so there is
        // no range to overrun.
        if (options_.port != 0 && options_.port + options_.modules - 1 > 65535) {
            throw Invalid{"--port plus --modules goes past port 65535"};
        }
        // Asks whether the option was typed, not what it holds, because an explicit delay of 0 is
        // valid and must not be replaced by the default.
        const bool segmentDelayGiven = app_.count("--segment-delay") > 0;
        if (segmentDelayGiven && options_.faults.segmentSize == 0) {
            throw Invalid{"--segment-delay needs --segment"};
        }
        // Without --segment the delay stays 0, as lines then leave in one piece.
        if (options_.faults.segmentSize != 0 && !segmentDelayGiven) {
            options_.faults.segmentDelayMs = DefaultSegmentDelayMs;
        }
        return options_;
    }

private:
    void AddValue(const std::string& name, const char* typeName, const std::string& help,
                  std::string needs, const char* group = "Options") {
        // CLI11 keeps a reference to the map's string; a std::map never moves its entries, so it
        // stays valid as more options are added. TakeLast lets an option be repeated, which CLI11
        // would otherwise refuse.
        app_.add_option(name, texts_[name], help)
            ->type_name(typeName)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
            ->group(group);
        needs_[name] = std::move(needs);
    }

    void AddFlag(const std::string& names, bool& target, const std::string& help,
                 const std::string& group = FaultGroup) {
        app_.add_flag(names, target, help)->group(group);
        // Keeps the long name for the "takes no value" check: "-h,--help" gives "--help". Without
        // a comma rfind returns npos, and npos + 1 wraps to 0, so the whole name is kept.
        flagNames_.push_back(names.substr(names.rfind(',') + 1));
    }

    // CLI11 takes "--" as the end of the options, reads "-hh" or "-h-" as a cluster of short
    // flags, and lets a flag be given a value; this program has none of these.
    void RefuseWhatCli11WouldTake(const std::vector<std::string>& args) const {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // Matches only an option standing alone, with its value in the next argument.
            // "--port=80" does not match and passes through the checks below unharmed.
            if (needs_.contains(arg)) {
                // If the option comes last, this steps past the end and the loop stops; CLI11 then
                // reports the missing value.
                ++i; // the option's value, whatever it looks like, is checked with the option
                continue;
            }
            if (arg == "--" || (arg.starts_with("-h") && arg != "-h"))
                throw Invalid{"unknown argument '" + arg + "'"};
            for (const std::string& flag : flagNames_)
                if (arg.starts_with(flag + "="))
                    throw Invalid{flag + " takes no value"};
        }
    }

    // Every value given is checked, not only the last one, which is the one kept.
    template <typename Integer>
    void ReadNumbers(const char* name, Integer low, Integer high, Integer& target) {
        // Each value overwrites the target, so the last one remains. With the option absent the
        // loop does not run and the default in SimOptions stands.
        for (const std::string& text : app_.get_option(name)->results())
            if (!ParseDecimal<Integer>(text, low, high, target))
                throw Invalid{needs_.at(name)};
    }

    void ReadValues() {
        for (const std::string& text : app_.get_option("--listen")->results()) {
            in_addr address{};
            // inet_pton accepts only the dotted numeric form, so a host name such as "localhost"
            // is refused here.
            if (inet_pton(AF_INET, text.c_str(), &address) != 1)
                throw Invalid{"--listen: '" + text + "' is not an IPv4 address"};
            options_.listenAddress = text;
        }
        ReadNumbers<std::uint16_t>("--port", 0, 65535, options_.port);
        // Read into a local first because options_.seed is optional: "--seed 0" must store 0,
        // while no --seed must leave it empty so that Run draws random seeds.
        std::uint32_t seed = 0;
        ReadNumbers<std::uint32_t>("--seed", 0, std::numeric_limits<std::uint32_t>::max(), seed);
        if (app_.count("--seed") > 0)
            options_.seed = seed;
        ReadNumbers<int>("--modules", 1, SimOptions::MaxModules, options_.modules);
        ReadNumbers<int>("--ambient", -40, 100, options_.ambientCelsius);
        ReadNumbers<std::size_t>("--segment", 1, MaxSegmentBytes, options_.faults.segmentSize);
        for (const std::string& text : app_.get_option("--segment-delay")->results()) {
            try {
                // The upper bound passed is one minute, 60000 ms, which fits an int.
                options_.faults.segmentDelayMs = static_cast<int>(
                    command_line::MillisecondsOption("--segment-delay", text,
                                                     std::chrono::milliseconds(0), MaxSegmentDelay)
                        .count());
            } catch (const std::invalid_argument& error) {
                // Rethrown as Invalid because ParseSimCommandLine catches nothing else; a
                // std::invalid_argument would escape it and miss the usage line.
                throw Invalid{error.what()};
            }
        }
    }

    void ReadAnswerMode() {
        const std::size_t given =
            app_.count("--silent") + app_.count("--close-instead") + app_.count("--reset-instead");
        if (given > 1)
            throw Invalid{"--silent, --close-instead and --reset-instead exclude each other"};
        // At most one of the three flags is set by now, so the order of the tests does not matter.
        options_.faults.answerMode = silent_         ? AnswerMode::Silent
                                     : closeInstead_ ? AnswerMode::CloseInstead
                                     : resetInstead_ ? AnswerMode::ResetInstead
                                                     : AnswerMode::Reply;
    }

    CLI::App app_;
    SimOptions options_;
    std::map<std::string, std::string> texts_; // by option name, the last value given
    std::map<std::string, std::string> needs_; // by option name, what a wrong value is told
    std::vector<std::string> flagNames_;
    bool showHelp_ = false;
    bool showVersion_ = false;
    bool silent_ = false;
    bool closeInstead_ = false;
    bool resetInstead_ = false;
};

} // namespace

ParsedSimCommandLine ParseSimCommandLine(const std::vector<std::string>& args) {
    CommandLine commandLine;
    try {
        // The whole line is parsed before help or version is considered, so "--help --port x" is
        // an error and not a help text. When both are asked for, help wins.
        SimOptions options = commandLine.Parse(args);
        if (commandLine.HelpAskedFor())
            return {std::nullopt, common::ExitCode::Success, commandLine.Help(), ""};
        if (commandLine.VersionAskedFor())
            return {std::nullopt, common::ExitCode::Success,
                    command_line::VersionLine("quenlo-module-sim") + "\n", ""};
        return {std::move(options), common::ExitCode::Success, "", ""};
    } catch (const Invalid& invalid) {
        return {std::nullopt, common::ExitCode::BadUsage, "",
                "quenlo-module-sim: " + invalid.reason + "\n" + UsageLine() + "\n"};
    }
}

} // namespace quenlo::sim
