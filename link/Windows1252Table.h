#pragma once

#include <optional>

// The Windows-1252 code page, the module's character set: the one table every edge that turns
// the link's bytes into characters, or characters into bytes, reads.

// The character of a byte: the table for 0x80-0x9F, where the five bytes it leaves unassigned
// (81, 8D, 8F, 90, 9D) stand for the control character of the same value; Latin-1 elsewhere.
char32_t Windows1252Character(unsigned char byte);

// The byte of a character; nullopt for a character Windows-1252 lacks.
std::optional<unsigned char> Windows1252Byte(char32_t character);
