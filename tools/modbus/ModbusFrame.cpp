/*
 * Splits Modbus TCP frames off a byte stream and builds them. ReadFrame has three results: a frame
 * with the bytes it consumed, an error, or neither when more bytes are needed, in which case the
 * caller keeps its bytes and tries again.
 */
#include "ModbusFrame.h"

#include "BigEndianWord.h"

namespace quenlo::modbus {

FrameRead ReadFrame(std::string_view bytes) {
    FrameRead read;
    if (bytes.size() < HeaderSize)
        return read;
    if (Word(bytes, 2) != 0) {
        read.error = FrameError::NotModbus;
        return read;
    }
    const std::size_t length = Word(bytes, 4); // the unit byte and the PDU
    // Checked before waiting for the body, so a bad length is refused on the header alone.
    if (length < 2 || length > MaxPduSize + 1) {
        read.error = FrameError::LengthOutOfRange;
        return read;
    }
    // The length counts from the unit byte, the header's last. A length of 6 makes 12 bytes in
    // all, 5 of them PDU.
    const std::size_t total = HeaderSize - 1 + length;
    if (bytes.size() < total)
        return read;
    read.frame = Frame{Word(bytes, 0), static_cast<std::uint8_t>(bytes[6]),
                       std::string(bytes.substr(HeaderSize, total - HeaderSize))};
    read.consumed = total;
    return read;
}

std::string EncodeFrame(std::uint16_t transaction, std::uint8_t unit, std::string_view pdu) {
    std::string out;
    out.reserve(HeaderSize + pdu.size());
    AppendWord(out, transaction);
    AppendWord(out, 0);
    AppendWord(out, static_cast<std::uint16_t>(pdu.size() + 1));
    out += static_cast<char>(unit);
    out += pdu;
    return out;
}

const char* FrameErrorText(FrameError error) {
    switch (error) {
    case FrameError::NotModbus:
        return "a protocol id other than 0 (not Modbus TCP)";
    case FrameError::LengthOutOfRange:
        return "a length outside 2 to 254";
    }
    return "a bad header";
}

} // namespace quenlo::modbus
