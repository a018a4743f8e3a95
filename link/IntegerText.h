#pragma once

#include "Exception.h"

#include <cstdint>
#include <string>

DECLARE_EXCEPTION(EConvertError, Exception);

// Reads an integer text as the operator types it: leading spaces, an optional sign, then decimal
// digits or hexadecimal digits after "$", "x", "X", "0x" or "0X", and nothing after the last
// digit. Decimal must fit in 32 bits signed; hexadecimal is a 32-bit pattern of at most 8
// significant digits. Throws EConvertError "'<text>' n'est pas une valeur entière correcte".
std::int32_t StrToInt(const std::string& text);

// Same rules, without the exception: false when the text is not an integer.
bool TryStrToInt(const std::string& text, std::int32_t& value);
