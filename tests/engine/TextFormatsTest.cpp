// Texts between UTF-8 arguments and Windows-1252 wire bytes.
#include "ByteText.h"
#include "TextEncoding.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using quenlo::engine::FailureMessageToUtf8;
using quenlo::engine::UnencodableText;
using quenlo::engine::Utf8ToWindows1252;
using quenlo::engine::Windows1252ToShownUtf8;

TEST(TextEncoding, ArgumentsBecomeWindows1252OrAreRefusedByName) {
    EXPECT_EQ(Utf8ToWindows1252("x=\u00E9\u00B0\u20AC\u0153\u2122 ~"), "x=\xE9\xB0\x80\x9C\x99 ~");
    EXPECT_EQ(Utf8ToWindows1252(""), "");
    for (const std::string& refused : {"\u0119"s, "\u4E2D"s, "\U0001F600"s, "\x81"s, "\xC3"s}) {
        EXPECT_THROW(Utf8ToWindows1252("a=" + refused), UnencodableText) << refused;
    }
    try {
        Utf8ToWindows1252("x=\u4E2D");
        FAIL();
    } catch (const UnencodableText& error) {
        EXPECT_STREQ(error.what(), "the character \"\u4E2D\" (U+4E2D) has no Windows-1252 form");
    }
}

// Each of these would let one text pass for another; C0 80 would end a request with a NUL and
// smuggle a second one onto the wire.
TEST(TextEncoding, MalformedUtf8IsRefusedWhereItBegins) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"Temp=?\xC0\x80OUT4=1", 6}, // overlong NUL
        {"x=\xC0\x8A", 2},           // overlong LF
        {"x=\xC1\xBF", 2},           // overlong DEL
        {"x=\xE0\x83\xA9", 2},       // overlong e acute
        {"x=\xF0\x80\x80\x80", 2},   // overlong NUL in four bytes
        {"x=\xED\xA0\x80", 2},       // a surrogate
        {"x=\xF4\x90\x80\x80", 2},   // above U+10FFFF
        {"x=\xC3", 2},               // cut short at the end
        {"x=\xE2\x82y", 2},          // cut short inside
        {"x=\x80", 2},               // a lone continuation byte
    };
    for (const auto& [text, offset] : cases) {
        try {
            Utf8ToWindows1252(text);
            ADD_FAILURE() << ByteText(text);
        } catch (const UnencodableText& error) {
            EXPECT_EQ(error.what(), "not UTF-8 at byte offset " + std::to_string(offset))
                << ByteText(text);
        }
    }
}

TEST(TextEncoding, RepliesShowControlAndUndefinedBytesAsHex) {
    EXPECT_EQ(Windows1252ToShownUtf8("a\0\x1F\x7F\xE9\xB0\x80\x81\x9D\xFF"s),
              "a\\x00\\x1F\\x7F\u00E9\u00B0\u20AC\\x81\\x9D\u00FF");
    EXPECT_EQ(FailureMessageToUtf8("Erreur de socket # 10061\r\nConnexion refus\xE9"
                                   "e.",
                                   "\n"),
              "Erreur de socket # 10061\nConnexion refus\u00E9e.");
}

} // namespace
