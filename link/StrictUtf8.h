#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// A text that is not UTF-8; the message gives the byte offset where its first faulty sequence
// begins.
class MalformedUtf8 : public std::invalid_argument {
public:
    explicit MalformedUtf8(std::size_t offset);
};

// The characters of a UTF-8 text, read by RFC 3629: overlong forms, surrogates, code points
// above U+10FFFF and sequences cut short are refused, since each lets one text pass for another
// (C0 80 for a NUL that ends a request). Throws MalformedUtf8.
std::u32string DecodeUtf8(std::string_view utf8);
