#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::modbus {

// Modbus TCP's MBAP header: transaction id, protocol id (0), length of what follows (the unit
// byte and the PDU), unit id.
inline constexpr std::size_t HeaderSize = 7;
inline constexpr std::size_t MaxPduSize = 253;
inline constexpr std::size_t MaxFrameSize = HeaderSize - 1 + 1 + MaxPduSize; // 260

struct Frame {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::string pdu; // function code first, 1 to 253 bytes
};

enum class FrameError {
    NotModbus,        // the protocol id is not 0
    LengthOutOfRange, // the length is not 2 to 254
};

// What the front of a connection's bytes holds: a whole frame and how many bytes it took, a
// header that cannot start a frame (the connection is then closed: nothing after it can be
// trusted), or neither yet.
struct FrameRead {
    std::optional<Frame> frame;
    std::optional<FrameError> error;
    std::size_t consumed = 0;
};

// The header is judged as soon as its 7 bytes are there, so a bad one is refused without
// waiting for a length's worth of bytes that may never come.
FrameRead ReadFrame(std::string_view bytes);

std::string EncodeFrame(std::uint16_t transaction, std::uint8_t unit, std::string_view pdu);

const char* FrameErrorText(FrameError error);

} // namespace quenlo::modbus
