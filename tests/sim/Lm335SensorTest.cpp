/*
 * Checks the simulated LM335: the conversion from volts to degrees, the text with one decimal, and
 * the readings, which must repeat for a seed and wander only slowly.
 */
#include "Lm335Sensor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenlo::sim;

namespace {

TEST(Lm335Sensor, ConvertsTenMillivoltsPerKelvin) {
    // 2.9815 V at 10 mV per kelvin is 298.15 K, and 298.15 - 273.15 = 25.0.
    EXPECT_NEAR(Lm335Sensor::CelsiusFromVolts(2.9815), 25.0, 1e-9);
    EXPECT_NEAR(Lm335Sensor::CelsiusFromVolts(2.7315), 0.0, 1e-9);
    EXPECT_NEAR(Lm335Sensor::CelsiusFromVolts(2.98), 24.85, 1e-9);
    EXPECT_NEAR(Lm335Sensor::CelsiusFromVolts(0.0), -273.15, 1e-9);
}

TEST(Lm335Sensor, ShowsOneDecimal) {
    // -5.25 is an exact tie in binary and goes to the even digit, -5.2. -0.04 must lose its minus
    // sign when it rounds to zero.
    const std::vector<std::pair<double, std::string>> cases{
        {25.0, "25.0"}, {24.96, "25.0"}, {24.94, "24.9"},  {-5.25, "-5.2"},
        {-0.04, "0.0"}, {0.04, "0.0"},   {100.0, "100.0"}, {-10.06, "-10.1"},
    };
    for (const auto& [celsius, text] : cases) {
        EXPECT_EQ(Lm335Sensor::CelsiusText(celsius), text) << celsius;
    }
}

TEST(Lm335Sensor, SameSeedGivesSameReadings) {
    Lm335Sensor first(42);
    Lm335Sensor second(42);
    Lm335Sensor other(43);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        const double volts = first.ReadVolts();
        EXPECT_EQ(volts, second.ReadVolts());
        // One differing reading in a hundred is enough; after it, other is no longer read.
        differs = differs || volts != other.ReadVolts();
    }
    EXPECT_TRUE(differs);
}

TEST(Lm335Sensor, DriftsSlowlyAndStaysNearTheStartingAmbient) {
    Lm335Sensor sensor(7, 20.0);
    double previous = Lm335Sensor::CelsiusFromVolts(sensor.ReadVolts());
    EXPECT_NEAR(previous, 20.0, 0.5);
    for (int i = 0; i < 10000; ++i) {
        const double celsius = Lm335Sensor::CelsiusFromVolts(sensor.ReadVolts());
        // The 0.5 leaves room for noise on top of the largest drift. The next check bounds the
        // step between neighbouring readings.
        EXPECT_NEAR(celsius, 20.0, Lm335Sensor::MaxDriftKelvin + 0.5);
        EXPECT_LT(std::abs(celsius - previous), 0.5);
        previous = celsius;
    }
}

} // namespace
