/*
 * Checks how the fault switches turn a greeting or a reply into a Transmission: the pieces to
 * send, and what becomes of the connection afterwards. Bytes gives the content whatever the cuts,
 * while the segment test looks at the pieces themselves. Nothing is sent, so the switches can be
 * checked without sockets or delays.
 */
#include "Transmission.h"
#include "SimulatedModule.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quenlo::sim;

namespace {

using namespace std::string_literals;

const std::string GreetingLine = SimulatedModule::Greeting + "\r\n"s;

TEST(Transmission, GreetingFollowsTheSwitches) {
    FaultSwitches faults;
    EXPECT_EQ(GreetingTransmission(faults).Bytes(), GreetingLine);
    EXPECT_EQ(GreetingTransmission(faults).after, AfterSending::KeepOpen);

    faults.closeAfterGreeting = true;
    EXPECT_EQ(GreetingTransmission(faults).Bytes(), GreetingLine);
    EXPECT_EQ(GreetingTransmission(faults).after, AfterSending::Close);

    // closeAfterGreeting is still set from the step above, so this also shows that no greeting is
    // sent when both switches are on.
    faults.noGreeting = true;
    EXPECT_TRUE(GreetingTransmission(faults).pieces.empty());
}

TEST(Transmission, ReplyFollowsTheSwitches) {
    struct Case {
        const char* name;
        std::function<void(FaultSwitches&)> set;
        std::string bytes;
        AfterSending after;
    };
    // The padding brings the text to LongReplyBytes, less the 4 characters of 25.0; the line end
    // comes on top of that.
    const std::string longLine = "25.0" + std::string(LongReplyBytes - 4, '#') + "\r\n";
    // The three modes that replace the answer send no bytes and differ only in what follows. The
    // other faults change the bytes but keep the connection open, and the added NUL sits inside
    // the line, before its line end.
    const std::vector<Case> cases{
        {"none", [](FaultSwitches&) {}, "25.0\r\n", AfterSending::KeepOpen},
        {"silent", [](FaultSwitches& f) { f.answerMode = AnswerMode::Silent; }, "",
         AfterSending::KeepOpen},
        {"close", [](FaultSwitches& f) { f.answerMode = AnswerMode::CloseInstead; }, "",
         AfterSending::Close},
        {"reset", [](FaultSwitches& f) { f.answerMode = AnswerMode::ResetInstead; }, "",
         AfterSending::Reset},
        {"extra line", [](FaultSwitches& f) { f.extraLine = true; }, "25.0\r\nligne en trop\r\n",
         AfterSending::KeepOpen},
        {"nul", [](FaultSwitches& f) { f.nulInReply = true; }, "25.0\0suite\r\n"s,
         AfterSending::KeepOpen},
        {"long", [](FaultSwitches& f) { f.longReply = true; }, longLine, AfterSending::KeepOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New switches for each case, so that faults do not add up.
        FaultSwitches faults;
        c.set(faults);
        const Transmission transmission = ReplyTransmission("25.0", faults);
        EXPECT_EQ(transmission.Bytes(), c.bytes);
        EXPECT_EQ(transmission.after, c.after);
    }
}

TEST(Transmission, SegmentsCutEveryLineIntoPiecesOfTheGivenSize) {
    FaultSwitches faults;
    // The cut counts the line end: OUT4=1 makes 8 bytes, which gives 4 + 4 here and 5 + 3 with a
    // size of 5. The last piece may be shorter.
    faults.segmentSize = 4;
    EXPECT_EQ(ReplyTransmission("OUT4=1", faults).pieces,
              (std::vector<std::string>{"OUT4", "=1\r\n"}));
    faults.segmentSize = 5;
    EXPECT_EQ(ReplyTransmission("OUT4=1", faults).pieces,
              (std::vector<std::string>{"OUT4=", "1\r\n"}));
    const auto greeting = GreetingTransmission(faults);
    // Adding 4 before dividing by 5 rounds up, so a shorter last piece is counted: 26 bytes would
    // give 30 / 5 = 6 pieces.
    EXPECT_EQ(greeting.pieces.size(), (GreetingLine.size() + 4) / 5);
    EXPECT_EQ(greeting.Bytes(), GreetingLine);
}

} // namespace
