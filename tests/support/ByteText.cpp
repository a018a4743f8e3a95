/*
 * Converts between raw bytes and readable text for tests: one function escapes bytes for messages,
 * the other encodes UTF-8 text as Windows-1252.
 */
#include "ByteText.h"

#include "StrictUtf8.h"
#include "Windows1252Table.h"

#include <cstdio>
#include <stdexcept>

std::string ByteText(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        // A signed char 0xE9 would be widened to a negative int and printed as FFFFFFE9.
        const auto byte = static_cast<unsigned char>(c);
        // Quote and backslash are escaped too, so that the text stays unambiguous: a quote becomes
        // \x22.
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string Windows1252(std::string_view utf8) {
    std::string bytes;
    for (const char32_t character : DecodeUtf8(utf8)) {
        const auto byte = Windows1252Byte(character);
        if (!byte)
            throw std::invalid_argument("Windows1252: a character the code page lacks");
        bytes += static_cast<char>(*byte);
    }
    return bytes;
}
