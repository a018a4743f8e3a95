/*
 * Converts between Windows-1252 bytes and Unicode characters with one table for 0x80-0x9F; outside
 * that range byte and character have the same value.
 */
#include "Windows1252Table.h"

#include <array>
#include <cstddef>

namespace {

// Characters of the bytes 0x80-0x9F.
constexpr std::array<char32_t, 32> HighControlRange{
    U'\u20AC', U'\u0081', U'\u201A', U'\u0192', U'\u201E', U'\u2026', U'\u2020', U'\u2021',
    U'\u02C6', U'\u2030', U'\u0160', U'\u2039', U'\u0152', U'\u008D', U'\u017D', U'\u008F',
    U'\u0090', U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u2022', U'\u2013', U'\u2014',
    U'\u02DC', U'\u2122', U'\u0161', U'\u203A', U'\u0153', U'\u009D', U'\u017E', U'\u0178',
};

} // namespace

char32_t Windows1252Character(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F)
        return HighControlRange[byte - 0x80u];
    return byte;
}

std::optional<unsigned char> Windows1252Byte(char32_t character) {
    // U+0080 to U+009F skip this shortcut: U+0081 is found in the table, U+0080 is not and gives
    // nullopt.
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return static_cast<unsigned char>(character);
    for (std::size_t i = 0; i < HighControlRange.size(); ++i) {
        // The index is the offset from 0x80: U+0178 at index 31 gives 0x9F.
        if (HighControlRange[i] == character)
            return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}
