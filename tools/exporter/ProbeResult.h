#pragma once

#include "LinkFailure.h"
#include "ModulePool.h"
#include "ProbeTranscript.h"

#include <optional>
#include <string>

namespace quenlo::exporter {

// What one probe found, the module's replies already read.
struct ProbeResult {
    // Degrees Celsius with the module's own digits, "." as separator; none when the reply to the
    // temperature request held no temperature, or it was never answered.
    std::optional<std::string> temperature;
    // Asked only on request; none when not asked, not answered, or neither on nor off.
    std::optional<bool> out4;
    // The client's failure before or during an exchange (Windows-1252 text, socket error number or
    // 0); none: every exchange succeeded.
    std::optional<LinkFailure> failure;
    // The address the target's name stands for is not among the allowed: nothing was sent.
    bool addressRefused = false;
    quenlo::engine::Clock::duration probeDuration{};
    quenlo::engine::Clock::duration connectDuration{};
    quenlo::engine::Clock::duration exchangeDuration{};
    // Its steps, when the probe was asked with debug=true.
    std::optional<ProbeTranscript> transcript;
};

} // namespace quenlo::exporter
