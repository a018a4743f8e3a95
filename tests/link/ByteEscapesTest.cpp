// The \xNN form every program gives a byte it does not show as itself.
#include "ByteEscapes.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

TEST(ByteEscapes, AByteIsBackslashXAndTwoUpperCaseHexDigits) {
    EXPECT_EQ(HexEscapedByte(0x00), "\\x00");
    EXPECT_EQ(HexEscapedByte(0x0A), "\\x0A");
    EXPECT_EQ(HexEscapedByte(0x7F), "\\x7F");
    EXPECT_EQ(HexEscapedByte(0xE9), "\\xE9");
    EXPECT_EQ(HexEscapedByte(0xFF), "\\xFF");
}

TEST(ByteEscapes, OnlyTheBytesRefusedAreEscaped) {
    const auto letters = [](unsigned char byte) { return byte >= 'a' && byte <= 'z'; };
    EXPECT_EQ(HexEscapeBytes("ab\0c\xE9z-"s, letters), "ab\\x00c\\xE9z\\x2D");
    EXPECT_EQ(HexEscapeBytes("", letters), "");
}

} // namespace
