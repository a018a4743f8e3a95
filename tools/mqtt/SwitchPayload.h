#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::mqtt {

// An out4/set payload as held: its first bytes (at most MaxHeldPayload) and its full size, so
// that a payload of any size costs no more than a few bytes to judge.
struct HeldPayload {
    static constexpr std::size_t MaxHeldPayload = 32;
    std::string start;
    std::size_t size = 0;

    static HeldPayload Of(const void* bytes, std::size_t size);
};

// true for exactly "ON", false for exactly "OFF"; nullopt for anything else, whatever the case,
// spaces or bytes around it.
std::optional<bool> ParseSwitchPayload(const HeldPayload& payload);

// The payload for a message: at most its held bytes, each byte outside printable ASCII as \xNN.
std::string DescribePayload(const HeldPayload& payload);

} // namespace quenlo::mqtt
