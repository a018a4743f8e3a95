#pragma once

#include "ModulePool.h"

#include <optional>
#include <string>

namespace quenlo::exporter {

// A failure of the client before or during an exchange: its Windows-1252 text, and the socket
// error number when it is one (0 otherwise).
struct ProbeFailure {
    std::string text;
    int socketError = 0;
};

// What one probe found, the module's replies already read.
struct ProbeResult {
    // Degrees Celsius with the module's own digits, "." as separator; none when the reply to the
    // temperature request held no temperature, or it was never answered.
    std::optional<std::string> temperature;
    // Asked only on request; none when not asked, not answered, or neither on nor off.
    std::optional<bool> out4;
    std::optional<ProbeFailure> failure; // none: every exchange succeeded
    // The address the target's name stands for is not among the allowed: nothing was sent.
    bool addressRefused = false;
    quenlo::engine::Clock::duration probeDuration{};
    quenlo::engine::Clock::duration connectDuration{};
    quenlo::engine::Clock::duration exchangeDuration{};
};

} // namespace quenlo::exporter
