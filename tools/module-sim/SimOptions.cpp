#include "SimOptions.h"

#include <arpa/inet.h>
#include <charconv>
#include <limits>

namespace {

constexpr int DefaultSegmentDelayMs = 50;
constexpr int MaxSegmentDelayMs = 60000;

// Strict decimal: digits only, the whole text, within [low, high].
template <typename Integer>
bool ParseDecimal(const std::string& text, Integer low, Integer high, Integer& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    Integer parsed{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc{} || end != text.data() + text.size() || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

OptionsResult Failure(const std::string& error) {
    return {std::nullopt, error};
}

} // namespace

OptionsResult ParseSimOptions(const std::vector<std::string>& args) {
    SimOptions options;
    bool segmentDelayGiven = false;
    int answerModesGiven = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto takesValue = [&](std::string& value) {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                return false;
            }
            value = args[++i];
            return true;
        };
        const auto flag = [&](bool& target) {
            if (inlineValue) {
                return false;
            }
            target = true;
            return true;
        };

        std::string value;
        if (name == "--listen") {
            in_addr address{};
            if (!takesValue(value)) {
                return Failure("--listen needs an IPv4 address");
            }
            if (inet_pton(AF_INET, value.c_str(), &address) != 1) {
                return Failure("--listen: '" + value + "' is not an IPv4 address");
            }
            options.listenAddress = value;
        } else if (name == "--port") {
            if (!takesValue(value) || !ParseDecimal<std::uint16_t>(value, 0, 65535, options.port)) {
                return Failure("--port needs a number from 0 to 65535");
            }
        } else if (name == "--seed") {
            std::uint32_t seed = 0;
            if (!takesValue(value) ||
                !ParseDecimal<std::uint32_t>(value, 0, std::numeric_limits<std::uint32_t>::max(),
                                             seed)) {
                return Failure("--seed needs a number from 0 to 4294967295");
            }
            options.seed = seed;
        } else if (name == "--modules") {
            if (!takesValue(value) ||
                !ParseDecimal<int>(value, 1, SimOptions::MaxModules, options.modules)) {
                return Failure("--modules needs a number from 1 to " +
                               std::to_string(SimOptions::MaxModules));
            }
        } else if (name == "--segment") {
            if (!takesValue(value) ||
                !ParseDecimal<std::size_t>(value, 1, 1 << 20, options.faults.segmentSize)) {
                return Failure("--segment needs a number of bytes from 1 to 1048576");
            }
        } else if (name == "--segment-delay") {
            if (!takesValue(value) ||
                !ParseDecimal<int>(value, 0, MaxSegmentDelayMs, options.faults.segmentDelayMs)) {
                return Failure("--segment-delay needs milliseconds from 0 to 60000");
            }
            segmentDelayGiven = true;
        } else if (name == "--silent" || name == "--close-instead" || name == "--reset-instead") {
            if (inlineValue) {
                return Failure(name + " takes no value");
            }
            options.faults.answerMode = name == "--silent"          ? AnswerMode::Silent
                                        : name == "--close-instead" ? AnswerMode::CloseInstead
                                                                    : AnswerMode::ResetInstead;
            ++answerModesGiven;
        } else if (name == "--no-greeting" || name == "--close-after-greeting" ||
                   name == "--extra-line" || name == "--long-reply" || name == "--nul-in-reply" ||
                   name == "--quiet" || name == "--help" || name == "-h") {
            bool& target = name == "--no-greeting"            ? options.faults.noGreeting
                           : name == "--close-after-greeting" ? options.faults.closeAfterGreeting
                           : name == "--extra-line"           ? options.faults.extraLine
                           : name == "--long-reply"           ? options.faults.longReply
                           : name == "--nul-in-reply"         ? options.faults.nulInReply
                           : name == "--quiet"                ? options.quiet
                                                              : options.showHelp;
            if (!flag(target)) {
                return Failure(name + " takes no value");
            }
        } else {
            return Failure("unknown argument '" + args[i] + "'");
        }
    }
    if (answerModesGiven > 1) {
        return Failure("--silent, --close-instead and --reset-instead exclude each other");
    }
    if (options.port != 0 && options.port + options.modules - 1 > 65535) {
        return Failure("--port plus --modules goes past port 65535");
    }
    if (segmentDelayGiven && options.faults.segmentSize == 0) {
        return Failure("--segment-delay needs --segment");
    }
    if (options.faults.segmentSize != 0 && !segmentDelayGiven) {
        options.faults.segmentDelayMs = DefaultSegmentDelayMs;
    }
    return {options, {}};
}

std::string UsageLine() {
    return "usage: quenlo-module-sim [--listen ADDRESS] [--port N] [--seed N] [--modules N] "
           "[--quiet] "
           "[--no-greeting] "
           "[--close-after-greeting] [--silent] [--segment N [--segment-delay MS]] [--extra-line] "
           "[--long-reply] [--nul-in-reply] [--close-instead | --reset-instead] [--help]";
}

std::string HelpText() {
    return UsageLine() + "\n"
                         "\n"
                         "Simulated Quenlo I/O module: an LM335 on AI1 and the digital output "
                         "OUT4, served over TCP.\n"
                         "Requests end with a NUL byte; each is answered with one line ended by "
                         "CR LF:\n"
                         "  Temp=?          temperature in degrees Celsius, one decimal\n"
                         "  OUT4=1, OUT4=0  set OUT4, answer its new state\n"
                         "  OUT4=?          answer the state of OUT4\n"
                         "  anything else   one error line naming the request\n"
                         "It prints one line \"listening on ADDRESS:PORT\" per module, then "
                         "\"ready\", then one line\nper exchange.\n"
                         "\n"
                         "Options:\n"
                         "  --listen ADDRESS        IPv4 address to listen on (default 127.0.0.1)\n"
                         "  --port N                TCP port, 0 lets the system pick one (default "
                         "2000)\n"
                         "  --seed N                seed of the sensor's noise, for repeatable "
                         "readings\n"
                         "  --modules N             N independent modules (own sensor, own OUT4) "
                         "on ports\n"
                         "                          PORT to PORT+N-1, or on ports the system picks "
                         "with --port 0\n"
                         "                          (1 to 10000, default 1); their seeds are SEED, "
                         "SEED+1...\n"
                         "  --quiet                 no line per exchange or per client\n"
                         "  --help                  this text\n"
                         "\n"
                         "Fault switches, to exercise a client's failure paths:\n"
                         "  --no-greeting           send no greeting line on connect\n"
                         "  --close-after-greeting  close the connection right after the "
                         "greeting\n"
                         "  --silent                never answer a request\n"
                         "  --segment N             send every line in pieces of N bytes...\n"
                         "  --segment-delay MS      ...MS milliseconds apart (default 50)\n"
                         "  --extra-line            send an extra line after every reply\n"
                         "  --long-reply            make every reply line longer than 16384 "
                         "bytes\n"
                         "  --nul-in-reply          put a NUL byte inside every reply line\n"
                         "  --close-instead         close the connection instead of answering\n"
                         "  --reset-instead         reset the connection instead of answering\n"
                         "\n"
                         "Stops on SIGINT or SIGTERM. Exit codes: 0 stopped, 1 cannot listen, 2 "
                         "bad arguments.\n";
}
