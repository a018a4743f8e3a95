/*
 * Checks the histogram's quantiles against exact ones taken from the same samples after sorting,
 * then its behaviour when empty and at extreme values.
 */
#include "LatencyHistogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace std::chrono;
using quenlo::engine::LatencyHistogram;

TEST(LatencyHistogram, QuantilesStayWithinOnePercentOfTheExactOnes) {
    // The fixed seed gives the same engine sequence on each run.
    std::mt19937 random(7);
    std::lognormal_distribution<double> microseconds(6.0, 1.5); // about 0.4 ms, widely spread
    std::vector<double> values;
    LatencyHistogram histogram;
    for (int i = 0; i < 100000; ++i) {
        const double us = 1.0 + microseconds(random);
        values.push_back(us);
        histogram.Add(duration_cast<nanoseconds>(duration<double, std::micro>(us)));
    }
    std::sort(values.begin(), values.end());
    for (const double share : {0.01, 0.5, 0.9, 0.99, 0.999}) {
        // Nearest rank, counted from one: share 0.5 of 100000 is rank 50000, found at index 49999.
        const double exact = values[static_cast<std::size_t>(std::ceil(share * 100000)) - 1];
        const double read = duration<double, std::micro>(*histogram.Quantile(share)).count();
        EXPECT_NEAR(read / exact, 1.0, 0.01) << "share " << share;
    }
    EXPECT_EQ(histogram.Count(), 100000u);
}

TEST(LatencyHistogram, EmptyHasNoQuantileAndExtremesAreClamped) {
    LatencyHistogram histogram;
    EXPECT_FALSE(histogram.Quantile(0.5));
    histogram.Add(nanoseconds(0));
    histogram.Add(hours(24 * 365));
    // Half of two values is rank 1, the zero sample, which may read as up to 2 µs.
    EXPECT_LE(*histogram.Quantile(0.5), microseconds(2));
    EXPECT_EQ(histogram.Max(), hours(24 * 365));
}
