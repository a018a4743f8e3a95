#pragma once

#include <QString>

#include <string>
#include <string_view>

// The module link keeps every text as Windows-1252 bytes; the widgets hold QStrings. These two
// functions are the only crossing between them.

// Bytes 0x80-0x9F follow the Windows-1252 table (its five unassigned bytes become the control
// characters of the same value); every other byte is the Latin-1 character of that value.
QString FromWindows1252(std::string_view bytes);

// The inverse; a character that Windows-1252 lacks becomes "?".
std::string ToWindows1252(const QString& text);

// What a control shows for these bytes: the text up to, not including, the first NUL byte.
QString ShownText(std::string_view bytes);
