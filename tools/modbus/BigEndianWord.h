#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenlo::modbus {

// Modbus puts every 16-bit field high byte first, in the header and in the PDU alike.
inline std::uint16_t Word(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

inline void AppendWord(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

} // namespace quenlo::modbus
