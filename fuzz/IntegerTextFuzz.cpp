// Integer texts: whatever the bytes, the conversion answers without undefined behaviour (the
// sanitizers watch every overflow), agrees with a plain wide-integer reading of the same text,
// and the texts it writes read back to the same value.
#include "FuzzCheck.h"
#include "IntegerText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

const std::string NotAnIntegerSuffix = "' n'est pas une valeur enti\xE8re correcte";

int DigitValue(char c, int base) {
    int value = 16;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// The same rules read the long way: digits gathered into 64 bits with their count checked first,
// so that nothing here can overflow either.
std::optional<std::int32_t> ReferenceValue(const std::string& text) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    int base = 10;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        i += 1;
    }
    if (i == text.size())
        return std::nullopt;
    const std::size_t firstSignificant = text.find_first_not_of('0', i);
    const std::size_t significant =
        firstSignificant == std::string::npos ? 0 : text.size() - firstSignificant;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            return std::nullopt;
        if (significant <= 11)
            magnitude =
                magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    if (base == 16) {
        if (significant > 8)
            return std::nullopt;
        const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    if (significant > 10 || magnitude > (negative ? 2147483648u : 2147483647u))
        return std::nullopt;
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(value);
}

std::string HexText(std::uint32_t bits) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "$";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += digits[(bits >> shift) & 0xF];
    return text;
}

std::int32_t ReadBack(const std::string& text) {
    std::int32_t value = 0;
    FUZZ_CHECK(TryStrToInt(text, value));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::int32_t value = 0;
    const bool accepted = TryStrToInt(text, value);
    const std::optional<std::int32_t> expected = ReferenceValue(text);
    FUZZ_CHECK(accepted == expected.has_value());
    if (accepted)
        FUZZ_CHECK(value == *expected);

    try {
        FUZZ_CHECK(StrToInt(text) == value && accepted);
    } catch (const EConvertError& error) {
        FUZZ_CHECK(!accepted);
        // The message is a C string: a NUL typed into the text ends it there, as on the screen.
        const std::string message = "'" + text + NotAnIntegerSuffix;
        FUZZ_CHECK(error.Message() == message.substr(0, message.find('\0')));
    }

    // Any 32-bit value written in decimal or as a hexadecimal pattern reads back unchanged.
    std::int32_t written = 0;
    std::memcpy(&written, data, std::min(size, sizeof written));
    FUZZ_CHECK(ReadBack(std::to_string(written)) == written);
    if (written >= 0)
        FUZZ_CHECK(ReadBack("  +" + std::to_string(written)) == written);
    FUZZ_CHECK(ReadBack(HexText(static_cast<std::uint32_t>(written))) == written);
    return 0;
}
