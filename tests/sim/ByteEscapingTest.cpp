/*
 * Checks the two escapers: EscapeControlBytes leaves quotes, backslashes and high bytes alone,
 * EscapeForLog escapes them too and can shorten its text.
 */
#include "ByteEscaping.h"

#include <gtest/gtest.h>

using namespace quenlo::sim;

namespace {

using namespace std::string_literals;

TEST(ByteEscaping, ControlBytesOnlyForTheWire) {
    EXPECT_EQ(EscapeControlBytes("OUT4=1"), "OUT4=1");
    // The s suffix keeps the NUL inside the string; a plain literal would end there.
    EXPECT_EQ(EscapeControlBytes("a\0b\r\n\x1F\x7F"s), "a\\x00b\\x0D\\x0A\\x1F\\x7F");
    EXPECT_EQ(EscapeControlBytes("\xE9\xB0\\\""), "\xE9\xB0\\\"");
}

TEST(ByteEscaping, EverythingButPrintableAsciiForTheLog) {
    EXPECT_EQ(EscapeForLog("Temp=?"), "Temp=?");
    EXPECT_EQ(EscapeForLog("25.0\r\n"), "25.0\\x0D\\x0A");
    EXPECT_EQ(EscapeForLog("\0\xE9\xFF"s), "\\x00\\xE9\\xFF");
    EXPECT_EQ(EscapeForLog("a\\b\"c"), "a\\\\b\\\"c");
}

TEST(ByteEscaping, LogSummarisesALongText) {
    // Ten bytes exceed the limit of 4; exactly 4 do not.
    EXPECT_EQ(EscapeForLog(std::string(10, 'x'), 4), "xxxx...(10 bytes)");
    EXPECT_EQ(EscapeForLog(std::string(4, 'x'), 4), "xxxx");
}

} // namespace
