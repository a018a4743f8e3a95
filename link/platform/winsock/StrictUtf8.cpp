#include "StrictUtf8.h"

#include <windows.h>

namespace {

// Bytes of the sequence a lead byte begins; 1 for a byte that begins none, which then fails.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// The sequence's UTF-16 units; none when the system refuses it (MB_ERR_INVALID_CHARS refuses
// overlong forms, surrogates and code points above U+10FFFF, as RFC 3629 asks).
std::wstring Utf16Of(std::string_view sequence) {
    wchar_t units[2];
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, sequence.data(),
                                          static_cast<int>(sequence.size()), units, 2);
    return std::wstring(units, static_cast<std::size_t>(count > 0 ? count : 0));
}

} // namespace

MalformedUtf8::MalformedUtf8(std::size_t offset)
    : std::invalid_argument("not UTF-8 at byte offset " + std::to_string(offset)) {}

// One sequence at a time, so that a failure names where its sequence begins.
std::u32string DecodeUtf8(std::string_view utf8) {
    std::u32string characters;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = SequenceLength(static_cast<unsigned char>(utf8[at]));
        const std::wstring units =
            at + length <= utf8.size() ? Utf16Of(utf8.substr(at, length)) : std::wstring();
        if (units.empty())
            throw MalformedUtf8(at);
        if (units.size() == 2)
            characters.push_back(0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) +
                                 (static_cast<char32_t>(units[1]) - 0xDC00));
        else
            characters.push_back(static_cast<char32_t>(units[0]));
        at += length;
    }
    return characters;
}
