/*
 * Builds printable text byte by byte: the caller's predicate decides which bytes stay, and each
 * refused one grows to four characters, so a line feed becomes \x0A.
 */
#include "ByteEscapes.h"

namespace {
constexpr char HexDigits[] = "0123456789ABCDEF";
} // namespace

std::string HexEscapedByte(unsigned char byte) {
    return {'\\', 'x', HexDigits[byte >> 4], HexDigits[byte & 0x0F]};
}

std::string HexEscapeBytes(std::string_view bytes, bool (*shownAsIs)(unsigned char byte)) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (shownAsIs(byte))
            shown.push_back(c);
        else
            shown += HexEscapedByte(byte);
    }
    return shown;
}
