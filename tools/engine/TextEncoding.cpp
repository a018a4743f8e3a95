/*
 * Converts text between UTF-8 and Windows-1252 and makes raw bytes printable. The way to the
 * module is strict and throws on what it cannot convert, while the way back escapes what cannot be
 * shown. Failure messages are split at their line breaks first, then converted piece by piece.
 */
#include "TextEncoding.h"

#include "ByteEscapes.h"
#include "StrictUtf8.h"
#include "Windows1252Table.h"

#include <cstdio>

namespace quenlo::engine {

namespace {

// U+20AC takes the three-byte branch and becomes E2 82 AC. The code is not checked for surrogates
// or an upper limit.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string CodePointName(char32_t code) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
    return name;
}

// Tests the character, not the byte: byte 0x80 is the euro sign, U+20AC, and so stays text.
bool IsControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

} // namespace

std::string Utf8ToWindows1252(std::string_view utf8) {
    std::u32string characters;
    try {
        // The whole text is decoded first, so malformed bytes anywhere are reported before a
        // character without a Windows-1252 form.
        characters = DecodeUtf8(utf8);
    } catch (const MalformedUtf8& error) {
        throw UnencodableText(error.what());
    }
    std::string bytes;
    bytes.reserve(characters.size());
    for (const char32_t code : characters) {
        const auto byte = Windows1252Byte(code);
        if (!byte) {
            std::string character;
            AppendUtf8(character, code);
            throw UnencodableText("the character \"" + character + "\" (" + CodePointName(code) +
                                  ") has no Windows-1252 form");
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

std::string Windows1252ToShownUtf8(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char raw : bytes) {
        const auto byte = static_cast<unsigned char>(raw);
        const char32_t code = Windows1252Character(byte);
        if (IsControl(code))
            shown += HexEscapedByte(byte);
        else
            AppendUtf8(shown, code);
    }
    return shown;
}

std::string EscapedBytes(std::string_view bytes) {
    // The backslash is escaped too, so that one sent as data cannot pass for the start of an
    // escape.
    return HexEscapeBytes(
        bytes, [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '\\'; });
}

std::string FailureMessageToUtf8(std::string_view message, std::string_view lineBreak) {
    std::string shown;
    for (std::size_t start = 0;;) {
        // Split before converting, which would turn CR and LF into escapes. A lone CR or LF is no
        // break and is shown as \xNN.
        const std::size_t end = message.find("\r\n", start);
        // On the last piece end is npos, and substr cuts the oversized count to what remains.
        shown += Windows1252ToShownUtf8(message.substr(start, end - start));
        if (end == std::string_view::npos)
            return shown;
        shown += lineBreak;
        start = end + 2;
    }
}

} // namespace quenlo::engine
