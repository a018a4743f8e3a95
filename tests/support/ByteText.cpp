#include "ByteText.h"

#include <cstdio>
#include <stdexcept>

std::string ByteText(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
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
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
            continue;
        }
        if ((lead & 0xE0) != 0xC0 || i + 1 == utf8.size())
            throw std::invalid_argument("Windows1252: character outside U+0000 to U+00FF");
        const unsigned codePoint =
            ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
        if (codePoint < 0xA0)
            throw std::invalid_argument("Windows1252: character without a Latin-1 twin");
        bytes += static_cast<char>(codePoint);
    }
    return bytes;
}
