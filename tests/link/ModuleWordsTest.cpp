// The module's words: its replies read as the programs read them.
#include "ModuleWords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using ModuleWords::Out4State;
using ModuleWords::ParseTemperature;
using ModuleWords::ReadTemperature;
using ModuleWords::TemperatureText;

TEST(ModuleWords, TemperatureIsADecimalNumberWithPointOrComma) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"21.5", "21.5"},
        {" -3,25\t", "-3.25"},
        {"+7", "+7"},
        {"21.", std::nullopt},
        {",5", std::nullopt},
        {"1e3", std::nullopt},
        {"21.5 C", std::nullopt},
        {"", std::nullopt},
        // Beyond what a double holds: no temperature rather than an infinity or an exception.
        {"1" + std::string(400, '0'), std::nullopt},
        {"-0." + std::string(400, '0') + "1", std::nullopt},
    };
    for (const auto& [reply, expected] : cases) {
        EXPECT_EQ(TemperatureText(reply), expected) << reply;
        EXPECT_EQ(ParseTemperature(reply).has_value(), expected.has_value()) << reply;
        const auto both = ReadTemperature(reply);
        EXPECT_EQ(both ? std::optional(both->text) : std::nullopt, expected) << reply;
        EXPECT_EQ(both ? std::optional(both->celsius) : std::nullopt, ParseTemperature(reply))
            << reply;
    }
    EXPECT_EQ(ParseTemperature(" -3,25\t"), -3.25);
}

// Only the module's own answers are a state: no trimming, no other case, no other value.
TEST(ModuleWords, Out4StateIsExactlyOnOrOff) {
    EXPECT_EQ(Out4State("OUT4=1"), true);
    EXPECT_EQ(Out4State("OUT4=0"), false);
    for (const char* reply : {"OUT4=2", "OUT4=?", "out4=1", " OUT4=1", "OUT4=1 ", "OUT4=", "1", ""})
        EXPECT_EQ(Out4State(reply), std::nullopt) << reply;
}

} // namespace
