#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace quenlo::sim {

// The LM335 on AI1: its output is 10 mV per kelvin. The ambient temperature wanders slowly
// around where it started, and each reading carries a little noise; the same seed gives the
// same readings.
class Lm335Sensor {
public:
    static constexpr double VoltsPerKelvin = 0.01;
    static constexpr double KelvinAtZeroCelsius = 273.15;
    // How far the ambient may wander from its starting value.
    static constexpr double MaxDriftKelvin = 5.0;
    // Where the ambient starts unless told otherwise: a room.
    static constexpr int DefaultAmbientCelsius = 25;

    explicit Lm335Sensor(std::uint32_t seed, double ambientCelsius = DefaultAmbientCelsius);

    // The sensor's output voltage now; each reading moves the ambient one step.
    double ReadVolts();

    static double CelsiusFromVolts(double volts);
    // One decimal with a full stop, never "-0.0".
    static std::string CelsiusText(double celsius);

private:
    std::mt19937 random_;
    std::normal_distribution<double> driftStep_{0.0, 0.05};
    std::normal_distribution<double> noiseVolts_{0.0, 0.0003};
    double startCelsius_;
    double ambientCelsius_;
};

} // namespace quenlo::sim
