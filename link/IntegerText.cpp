/*
 * Reads a whole string as a signed 32-bit integer: leading spaces, an optional sign, then
 * hexadecimal or decimal digits to the very end, so a trailing space fails. Both digit readers
 * fill an unsigned pattern and TryStrToInt applies the sign last; StrToInt turns its false into an
 * exception.
 */
#include "IntegerText.h"

#include <cstddef>

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads hexadecimal digits from position i to the end as a 32-bit pattern.
bool ReadHex(const std::string& text, std::size_t i, std::uint32_t& pattern) {
    if (i == text.size())
        return false;
    pattern = 0;
    int significantDigits = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0)
            return false;
        // Leading zeros are not counted, so "$00000000FF" reads as 255, while a ninth significant
        // digit is refused before the shift can push bits out.
        if (pattern != 0 || digit != 0)
            ++significantDigits;
        if (significantDigits > 8)
            return false;
        pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// Reads decimal digits from position i to the end; the magnitude may reach 2^31 for "-2147483648".
bool ReadDecimal(const std::string& text, std::size_t i, std::uint32_t& magnitude) {
    constexpr std::uint64_t limit = 2147483648u;
    if (i == text.size())
        return false;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit value stays near ten times the limit at most
        // and cannot wrap, however long the text.
        if (value > limit)
            return false;
    }
    magnitude = static_cast<std::uint32_t>(value);
    return true;
}

bool StartsWithHexPrefix(const std::string& text, std::size_t i, std::size_t& digitsStart) {
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        digitsStart = i + 1;
        return true;
    }
    // A zero alone is no prefix: "0x1F" skips two characters, while "012" stays decimal and gives
    // 12.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        digitsStart = i + 2;
        return true;
    }
    return false;
}

} // namespace

// On failure value keeps what the caller had, since it is written only at the end.
bool TryStrToInt(const std::string& text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    std::uint32_t bits = 0;
    std::size_t digitsStart = 0;
    if (StartsWithHexPrefix(text, i, digitsStart)) {
        if (!ReadHex(text, digitsStart, bits))
            return false;
    } else {
        if (!ReadDecimal(text, i, bits))
            return false;
        // 2147483648 fits only with a minus sign. Hexadecimal has no such check, being a bit
        // pattern: "$FFFFFFFF" gives -1.
        if (!negative && bits > 2147483647u)
            return false;
    }
    // Unsigned negation keeps "-$80000000" and "-2147483648" in range without overflow.
    if (negative)
        bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
}

std::int32_t StrToInt(const std::string& text) {
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + text + "' n'est pas une valeur enti\xE8re correcte");
    return value;
}
