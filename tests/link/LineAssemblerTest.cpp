/*
 * Checks how received segments are joined and cut into lines, and what happens at the length
 * limit. Bytes go in with Append, and TakeLine is called until it has no whole line left;
 * PastLimit then tells a line still incomplete from one that is too long.
 */
#include "LineAssembler.h"
#include "Wire.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Takes every whole line after each segment, as a reader would. Bytes after the last LF are not
// returned: the "de" below is missing from the result.
std::vector<std::string> Lines(const std::vector<std::string>& segments) {
    LineAssembler assembler(Wire::MaxLineLength);
    std::vector<std::string> lines;
    for (const auto& segment : segments) {
        assembler.Append(segment.data(), segment.size());
        while (auto line = assembler.TakeLine())
            lines.push_back(*line);
    }
    return lines;
}

TEST(LineAssembler, CutsLinesAtLfDroppingOneCr) {
    EXPECT_EQ(Lines({"abc\r\n"}), std::vector{"abc"s});
    EXPECT_EQ(Lines({"abc\r\r\n"}), std::vector{"abc\r"s});
    EXPECT_EQ(Lines({"\n", "\r\n"}), (std::vector{""s, ""s}));
    EXPECT_EQ(Lines({"a\0b"s, "c\r", "\n", "de"}), std::vector{"a\0bc"s});
    EXPECT_EQ(Lines({"x\ny\n"}), (std::vector{"x"s, "y"s}));
    EXPECT_EQ(Lines({std::string(16384, 'a'), "\n"}), std::vector{std::string(16384, 'a')});
}

// The CR counts towards the limit although it would be dropped: 16384 letters and a CR make 16385
// bytes before the LF. A refusal consumes nothing, so the second attempt finds the same bytes
// buffered.
TEST(LineAssembler, RefusesMoreThanTheLimitAndKeepsRefusing) {
    for (const std::string& bytes : {std::string(16384, 'a') + "\r\n", std::string(16385, 'a')}) {
        LineAssembler assembler(Wire::MaxLineLength);
        assembler.Append(bytes.data(), bytes.size());
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(assembler.TakeLine(), std::nullopt);
            EXPECT_TRUE(assembler.PastLimit());
            EXPECT_EQ(assembler.Buffered(), bytes.size());
        }
    }
    // Exactly 16384 bytes without an LF are still within the limit, since the LF may be the next
    // byte to arrive.
    LineAssembler waiting(Wire::MaxLineLength);
    const std::string full(16384, 'a');
    waiting.Append(full.data(), full.size());
    EXPECT_EQ(waiting.TakeLine(), std::nullopt);
    EXPECT_FALSE(waiting.PastLimit());
}

} // namespace
