#pragma once

#include "SimOptions.h"

#include <string>
#include <vector>

namespace quenlo::sim {

enum class AfterSending { KeepOpen, Close, Reset };

// What the module puts on the wire for a greeting or for a reply, shaped by the fault switches:
// the bytes in the pieces they leave in (sent segmentDelayMs apart), then what becomes of the
// connection.
struct Transmission {
    std::vector<std::string> pieces;
    AfterSending after = AfterSending::KeepOpen;

    // Every piece, joined.
    std::string Bytes() const;
};

constexpr const char* LineEnd = "\r\n";
constexpr const char* ExtraLine = "ligne en trop";
constexpr const char* AfterNul = "suite";
constexpr std::size_t LongReplyBytes = 20000;

Transmission GreetingTransmission(const FaultSwitches& faults);
Transmission ReplyTransmission(const std::string& reply, const FaultSwitches& faults);

} // namespace quenlo::sim
