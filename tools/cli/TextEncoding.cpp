/*
 * Converts text between UTF-8 and Windows-1252, strictly one way and leniently the other. Towards
 * the module, malformed input or a character without a byte throws UnencodableText; towards the
 * reader, a byte that cannot be shown becomes a \xNN escape instead. Both directions share
 * HighControlRange, searched by code point in one and indexed by byte in the other. The escapes
 * are for display: converted back, they remain four plain characters.
 */
#include "TextEncoding.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// Code points of the bytes 0x80 to 0x9F; 0 where Windows-1252 defines no character.
constexpr std::array<char32_t, 32> HighControlRange{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Stops at three bytes, enough for the callers here, whose code points come from the table or are
// at most 0xFF. For 0xB0 the two-byte form applies: 0xC0 | 2 and 0x80 | 0x30 give C2 B0.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string HexByte(unsigned char byte) {
    // Room for the backslash, the x, two digits and the NUL.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

// The next code point of a UTF-8 text; advances `at`. Throws on a malformed sequence.
char32_t DecodeUtf8(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The leading bits give the sequence's length. A continuation byte (0x80 to 0xBF) or one from
    // 0xF8 up cannot start a sequence and gives 0.
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    // Checked before the loop, which reads up to text[at + length - 1].
    if (length == 0 || at + length > text.size())
        throw UnencodableText("the byte " + HexByte(lead) + " is not UTF-8");
    // The mask drops the length bits from the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. Each following byte then adds six bits, so C2 B0 gives 2, then 2 << 6 | 0x30 = 0xB0.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            throw UnencodableText("the byte " + HexByte(lead) + " is not UTF-8");
        code = (code << 6) | (next & 0x3F);
    }
    at += length;
    return code;
}

std::string CodePointName(char32_t code) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
    return name;
}

} // namespace

std::string Utf8ToWindows1252(std::string_view utf8) {
    std::string bytes;
    // Enough for the whole result, since each sequence of one to four bytes becomes a single byte.
    bytes.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t start = at;
        const char32_t code = DecodeUtf8(utf8, at);
        // In these two ranges the byte equals the code point. Code 0 is also taken here, so the
        // zeros that mark gaps in the table can never match in the search below.
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            bytes.push_back(static_cast<char>(code));
            continue;
        }
        std::size_t index = 0;
        while (index < HighControlRange.size() && HighControlRange[index] != code)
            ++index;
        if (index == HighControlRange.size()) {
            throw UnencodableText("the character \"" + std::string(utf8.substr(start, at - start)) +
                                  "\" (" + CodePointName(code) + ") has no Windows-1252 form");
        }
        // The position in the table is the offset from 0x80: index 2 gives the byte 0x82.
        bytes.push_back(static_cast<char>(0x80 + index));
    }
    return bytes;
}

std::string Windows1252ToShownUtf8(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (const char raw : bytes) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(raw);
        // Escaping the control characters keeps the result on one line: a line feed shows as \x0A.
        if (byte < 0x20 || byte == 0x7F) {
            shown += HexByte(byte);
        } else if (byte < 0x80) {
            shown.push_back(raw);
        } else if (byte < 0xA0) {
            const char32_t code = HighControlRange[byte - 0x80];
            if (code == 0)
                shown += HexByte(byte);
            else
                AppendUtf8(shown, code);
        } else {
            AppendUtf8(shown, byte);
        }
    }
    return shown;
}

// The text is split at CR LF before it is converted, because the conversion would turn the pair
// into visible escapes; a lone CR or LF still becomes one. With " " as lineBreak, "a", CR LF, "b"
// gives "a b".
std::string FailureMessageToUtf8(std::string_view message, std::string_view lineBreak) {
    std::string shown;
    for (std::size_t start = 0;;) {
        const std::size_t end = message.find("\r\n", start);
        // For the last piece end is npos, and substr cuts the oversized length down to what
        // remains.
        shown += Windows1252ToShownUtf8(message.substr(start, end - start));
        if (end == std::string_view::npos)
            return shown;
        shown += lineBreak;
        start = end + 2;
    }
}
