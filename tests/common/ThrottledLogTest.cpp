// A flood of refusals leaves a bounded log: a burst, then one line a second, each after a gap
// naming how many were left out.
#include "ThrottledLog.h"

#include <gtest/gtest.h>

using quenlo::common::ThrottledLog;
using namespace std::chrono_literals;

TEST(ThrottledLog, ABurstThenOneASecondWithTheCountLeftOut) {
    ThrottledLog throttle;
    const auto start = ThrottledLog::Clock::time_point{} + 1h;
    int told = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto admitted = throttle.Admit(start + i * 1ms);
        if (admitted) {
            ++told;
            EXPECT_EQ(admitted->leftOut, 0u);
            EXPECT_EQ(admitted->total, static_cast<std::uint64_t>(i + 1));
        }
    }
    // 20 at once; the next one a second after the burst, which the flood does not last.
    EXPECT_EQ(told, 20);
    const auto next = throttle.Admit(start + 2s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->leftOut, 1000u - 20u);
    EXPECT_EQ(next->total, 1001u);
    // A quiet minute fills the burst again, and no more than it.
    told = 0;
    for (int i = 0; i < 100; ++i)
        told += throttle.Admit(start + 62s) ? 1 : 0;
    EXPECT_EQ(told, 20);
}
