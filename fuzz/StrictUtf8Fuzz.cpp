// The strict UTF-8 decoder: whatever the bytes, it accepts exactly the well-formed texts of
// RFC 3629 (checked against the table of well-formed byte sequences, read here the long way),
// what it accepts encodes back to the very same bytes (no overlong form slips through), and what
// it refuses it refuses at the first faulty sequence.
#include "FuzzCheck.h"
#include "StrictUtf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The offset of the first byte that does not start a well-formed sequence, or nullopt.
std::optional<std::size_t> FirstFaultyOffset(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned lead = byte(i);
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF; // the second byte's range; the others are always 80..BF
        if (lead <= 0x7F)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead == 0xE0)
            length = 3, low = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            length = 3;
        else if (lead == 0xED)
            length = 3, high = 0x9F;
        else if (lead == 0xF0)
            length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3)
            length = 4;
        else if (lead == 0xF4)
            length = 4, high = 0x8F;
        else
            return i;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= text.size())
                return i;
            const unsigned next = byte(i + k);
            const unsigned from = k == 1 ? low : 0x80;
            const unsigned to = k == 1 ? high : 0xBF;
            if (next < from || next > to)
                return i;
        }
        i += length;
    }
    return std::nullopt;
}

std::string Encode(const std::u32string& characters) {
    std::string bytes;
    for (const char32_t c : characters) {
        const auto put = [&](std::uint32_t value) { bytes.push_back(static_cast<char>(value)); };
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::size_t> faulty = FirstFaultyOffset(text);
    try {
        const std::u32string characters = DecodeUtf8(text);
        FUZZ_CHECK(!faulty);
        for (const char32_t c : characters)
            FUZZ_CHECK(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
        FUZZ_CHECK(Encode(characters) == text);
    } catch (const MalformedUtf8& error) {
        FUZZ_CHECK(faulty);
        FUZZ_CHECK(std::string(error.what()) ==
                   "not UTF-8 at byte offset " + std::to_string(*faulty));
    }
    return 0;
}
