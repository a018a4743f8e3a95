/*
 * Checks the conversion of decimal and hexadecimal text to a 32-bit signed integer. The two
 * functions are tested side by side: TryStrToInt reports a refusal by its result, StrToInt by an
 * EConvertError that quotes the text. The tables of valid and invalid texts together mark out the
 * accepted grammar and its limits.
 */
#include "IntegerText.h"
#include "ByteText.h"
#include "Raises.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct ValidCase {
    const char* text;
    std::int32_t value;
};

class ValidIntegerText : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidIntegerText, GivesItsValue) {
    std::int32_t value = 0;
    EXPECT_TRUE(TryStrToInt(GetParam().text, value));
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(StrToInt(GetParam().text), GetParam().value);
}

// Hexadecimal texts may fill all 32 bits and are then read as two's complement, so $FFFFFFFF is
// -1, while decimal texts stop at 2147483647. $7D0 is 7*256 + 13*16 = 2000. Leading zeros don't
// count against the size. The lowest value is written as a subtraction because 2147483648 does not
// fit an int.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValidIntegerText,
    ::testing::Values(ValidCase{"2000", 2000}, ValidCase{"+2000", 2000}, ValidCase{"02000", 2000},
                      ValidCase{"  2000", 2000}, ValidCase{"-2000", -2000}, ValidCase{"0", 0},
                      ValidCase{"-0", 0}, ValidCase{"$7D0", 2000}, ValidCase{"x7d0", 2000},
                      ValidCase{"X7D0", 2000}, ValidCase{"0x7D0", 2000}, ValidCase{"0X7D0", 2000},
                      ValidCase{" -$7d0", -2000}, ValidCase{"-$1", -1}, ValidCase{"$FFFFFFFF", -1},
                      ValidCase{"$7FFFFFFF", 2147483647}, ValidCase{"$80000000", -2147483647 - 1},
                      ValidCase{"$000000001", 1}, ValidCase{"2147483647", 2147483647},
                      ValidCase{"-2147483648", -2147483647 - 1},
                      ValidCase{"00000000002147483647", 2147483647}));

class InvalidIntegerText : public ::testing::TestWithParam<const char*> {};

TEST_P(InvalidIntegerText, IsRefusedWithTheTextInTheMessage) {
    std::int32_t value = 0;
    EXPECT_FALSE(TryStrToInt(GetParam(), value));
    EXPECT_TRUE(Raises<EConvertError>([&] { StrToInt(GetParam()); },
                                      "'" + std::string(GetParam()) +
                                          Windows1252("' n'est pas une valeur entière correcte")));
}

// Only spaces may lead, not a tab, and nothing may follow the digits. The sign comes before the
// prefix, so -$1 is valid but $-1 is not.
INSTANTIATE_TEST_SUITE_P(Texts, InvalidIntegerText,
                         ::testing::Values("", "  ", "-", "+", "$", "0x", "x", "-$", "2000 ",
                                           "20 00", "- 2000", "\t2000", "2000a", "$7G0", "1.5",
                                           "++1", "2147483648", "-2147483649",
                                           "99999999999999999999", "$100000000", "0x123456789",
                                           "$-1", "0$1", "abc"));

TEST(IntegerTextError, NamesItsClass) {
    try {
        StrToInt("port");
        // Reached only if nothing was thrown; without it a conversion that succeeded would pass
        // the test.
        FAIL();
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.ClassName(), "EConvertError");
    }
}

} // namespace
