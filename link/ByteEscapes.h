#pragma once

#include <string>
#include <string_view>

// How the programs show a byte that is not to be shown as itself (a control byte, a byte of
// unknown encoding): \xNN, two upper-case hex digits, the same in every log, message and row.

// The byte as \xNN.
std::string HexEscapedByte(unsigned char byte);

// The bytes, each one that shownAsIs refuses as \xNN and every other one unchanged.
std::string HexEscapeBytes(std::string_view bytes, bool (*shownAsIs)(unsigned char byte));
