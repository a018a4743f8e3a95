/*
 * Checks the conversions between Windows-1252 bytes and QString in both directions, and ShownText,
 * which converts up to the first NUL. Bytes survive a round trip, but text need not: characters
 * outside the code page become question marks.
 */
#include "Windows1252.h"
#include "QStringPrinter.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

TEST(Windows1252, MapsEachByteToItsCharacterAndBack) {
    const struct {
        std::string bytes;
        // The code page leaves 81, 8D, 8F, 90 and 9D unassigned; they are expected to map to the
        // control characters of the same value, without which the round trip would lose them.
        char16_t character;
    } cases[] = {
        {"A", u'A'},         {"\x7F", u'\u007F'}, {"\x80", u'\u20AC'}, {"\x81", u'\u0081'},
        {"\x85", u'\u2026'}, {"\x8D", u'\u008D'}, {"\x8F", u'\u008F'}, {"\x90", u'\u0090'},
        {"\x92", u'\u2019'}, {"\x9C", u'\u0153'}, {"\x9D", u'\u009D'}, {"\x9F", u'\u0178'},
        {"\xA0", u'\u00A0'}, {"\xB0", u'\u00B0'}, {"\xE0", u'\u00E0'}, {"\xE9", u'\u00E9'},
        {"\xFF", u'\u00FF'}, {"\0"s, u'\0'},
    };
    for (const auto& c : cases) {
        const QString text = FromWindows1252(c.bytes);
        // The cast makes a failure print 128 for \x80, where a signed char would give -128.
        EXPECT_EQ(text, QString(QChar(c.character))) << int(static_cast<unsigned char>(c.bytes[0]));
        EXPECT_EQ(ToWindows1252(text), c.bytes);
    }
}

TEST(Windows1252, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    EXPECT_EQ(ToWindows1252(FromWindows1252(all)), all);
}

TEST(Windows1252, ACharacterTheCodePageLacksBecomesAQuestionMark) {
    const struct {
        QString text;
        std::string bytes;
    } cases[] = {
        {QStringLiteral("Ω"), "?"},
        {QStringLiteral("a水b"), "a?b"},
        {QStringLiteral("😀"), "?"}, // outside the BMP: one character, one "?"
        {QStringLiteral("°C é"), "\xB0"
                                 "C \xE9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToWindows1252(c.text), c.bytes) << c.text.toStdString();
}

TEST(Windows1252, ShownTextStopsAtTheFirstNul) {
    EXPECT_EQ(ShownText("Temp=?\0"s), QStringLiteral("Temp=?"));
    EXPECT_EQ(ShownText("\0abc"s), QString());
    EXPECT_EQ(ShownText("21\xB0"), QStringLiteral("21°"));
}

} // namespace
