/*
 * Makes received or sent bytes readable as text, with IsControl as the common test for what must
 * be escaped.
 */
#include "ByteEscaping.h"

#include "ByteEscapes.h"

namespace quenlo::sim {

namespace {

bool IsControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

std::string EscapeControlBytes(std::string_view bytes) {
    return HexEscapeBytes(bytes, [](unsigned char byte) { return !IsControl(byte); });
}

// maxShown counts input bytes, before escaping lengthens them: 250 bytes with a limit of 200 give
// the first 200, then "...(250 bytes)".
std::string EscapeForLog(std::string_view bytes, std::size_t maxShown) {
    std::string out;
    for (const char c : bytes.substr(0, maxShown)) {
        // Where char is signed, 0xE9 would be negative and pass for a control byte.
        const auto byte = static_cast<unsigned char>(c);
        if (IsControl(byte) || byte > 0x7F) {
            out += HexEscapedByte(byte);
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    if (bytes.size() > maxShown) {
        out += "...(" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}

} // namespace quenlo::sim
