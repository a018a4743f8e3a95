#include "Outbox.h"

#include <gtest/gtest.h>

using namespace quenlo::sim;

namespace {

// The byte count is what bounds a client that does not read, so it must follow every partial send.
TEST(Outbox, CountsTheBytesOwedThroughPartialSends) {
    Outbox outbox;
    outbox.AddPiece("OUT");
    outbox.AddPiece("4=1\r\n");
    outbox.Append("25.0\r\n"); // joins the last piece
    EXPECT_EQ(outbox.Bytes(), 14u);

    EXPECT_FALSE(outbox.Sent(2));
    EXPECT_EQ(outbox.Front(), "T");
    EXPECT_TRUE(outbox.Sent(1));
    EXPECT_EQ(outbox.Front(), "4=1\r\n25.0\r\n");
    EXPECT_EQ(outbox.Bytes(), 11u);

    EXPECT_TRUE(outbox.Sent(11));
    EXPECT_TRUE(outbox.Empty());
    EXPECT_EQ(outbox.Bytes(), 0u);
    outbox.AddPiece("");
    EXPECT_TRUE(outbox.Empty());
}

} // namespace
