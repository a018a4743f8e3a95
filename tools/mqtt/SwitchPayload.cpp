/*
 * Keeps a bounded start of a payload beside its full size, then reads that as a switch state or as
 * text for a message.
 */
#include "SwitchPayload.h"

#include "ByteEscapes.h"

#include <algorithm>

namespace quenlo::mqtt {

HeldPayload HeldPayload::Of(const void* bytes, std::size_t size) {
    HeldPayload payload;
    payload.size = size;
    if (bytes != nullptr)
        payload.start.assign(static_cast<const char*>(bytes), std::min(size, MaxHeldPayload));
    return payload;
}

std::optional<bool> ParseSwitchPayload(const HeldPayload& payload) {
    // The sizes differ when the payload was cut at MaxHeldPayload, or was null with a nonzero
    // size.
    if (payload.size != payload.start.size())
        return std::nullopt;
    if (payload.start == "ON")
        return true;
    if (payload.start == "OFF")
        return false;
    return std::nullopt;
}

std::string DescribePayload(const HeldPayload& payload) {
    std::string shown = std::to_string(payload.size) + (payload.size == 1 ? " byte" : " bytes");
    if (payload.size == 0)
        return shown;
    shown += " \"";
    shown += HexEscapeBytes(payload.start, [](unsigned char byte) {
        return byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\';
    });
    // The dots mark a cut payload, say one of 40 bytes of which 32 are held.
    shown += payload.size > payload.start.size() ? "...\"" : "\"";
    return shown;
}

} // namespace quenlo::mqtt
