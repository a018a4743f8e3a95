#pragma once

#include "Lm335Sensor.h"
#include "ModulePort.h"
#include "ParsedCommandLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::sim {

// What the simulated module does when a request is complete.
enum class AnswerMode {
    Reply,        // one reply line
    Silent,       // nothing at all
    CloseInstead, // a normal TCP close
    ResetInstead, // a TCP reset
};

// Deliberate misbehaviour, so that the client's failure paths can be shown and tested.
struct FaultSwitches {
    bool noGreeting = false;
    bool closeAfterGreeting = false;
    AnswerMode answerMode = AnswerMode::Reply;
    std::size_t segmentSize = 0; // 0: every line leaves in one piece
    int segmentDelayMs = 0;
    bool extraLine = false;
    bool longReply = false;
    bool nulInReply = false;
    bool stuckOut4 = false; // OUT4 stays as it is: a switch is answered with the state kept
};

struct SimOptions {
    static constexpr int MaxModules = 10000;

    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = common::DefaultModulePort; // 0 lets the system pick one
    std::optional<std::uint32_t> seed;
    // Independent modules on consecutive ports from `port` (each on a port of its own choosing
    // by the system when port is 0).
    int modules = 1;
    // Where each sensor's ambient starts, and wanders around.
    int ambientCelsius = Lm335Sensor::DefaultAmbientCelsius;
    bool quiet = false; // no line per exchange or per client
    FaultSwitches faults;
};

using ParsedSimCommandLine = common::ParsedCommandLine<SimOptions>;

// Reads the command-line arguments that follow the program name: the options, or the help on
// standard output, or the error and the usage line on standard error with exit code 2.
ParsedSimCommandLine ParseSimCommandLine(const std::vector<std::string>& args);

} // namespace quenlo::sim
