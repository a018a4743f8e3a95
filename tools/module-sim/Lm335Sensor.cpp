#include "Lm335Sensor.h"

#include <algorithm>
#include <cstdio>

namespace quenlo::sim {

namespace {
// Share of the distance to the starting value recovered at each step, so the drift stays slow
// and bounded instead of a free random walk.
constexpr double PullBack = 0.02;
} // namespace

Lm335Sensor::Lm335Sensor(std::uint32_t seed, double ambientCelsius)
    : random_(seed), startCelsius_(ambientCelsius), ambientCelsius_(ambientCelsius) {}

double Lm335Sensor::ReadVolts() {
    ambientCelsius_ += driftStep_(random_) + (startCelsius_ - ambientCelsius_) * PullBack;
    ambientCelsius_ =
        std::clamp(ambientCelsius_, startCelsius_ - MaxDriftKelvin, startCelsius_ + MaxDriftKelvin);
    return (ambientCelsius_ + KelvinAtZeroCelsius) * VoltsPerKelvin + noiseVolts_(random_);
}

double Lm335Sensor::CelsiusFromVolts(double volts) {
    return volts / VoltsPerKelvin - KelvinAtZeroCelsius;
}

std::string Lm335Sensor::CelsiusText(double celsius) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", celsius);
    std::string result = text;
    return result == "-0.0" ? "0.0" : result;
}

} // namespace quenlo::sim
