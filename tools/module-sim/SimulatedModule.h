#pragma once

#include "Lm335Sensor.h"

#include <cstdint>
#include <string>

namespace quenlo::sim {

// The module's answers: one per request, the same for every client, as all clients share the
// one sensor and the one output.
class SimulatedModule {
public:
    static constexpr const char* Greeting = "Module Quenlo LM335 pret";

    // stuckOut4: OUT4 never changes, each switch is answered with the state it stays in.
    explicit SimulatedModule(std::uint32_t seed,
                             double ambientCelsius = Lm335Sensor::DefaultAmbientCelsius,
                             bool stuckOut4 = false);

    // The reply line to a request (without its NUL), without the line ending.
    std::string Answer(const std::string& request);

    bool Out4() const { return out4_; }

private:
    Lm335Sensor sensor_;
    bool out4_ = false;
    bool stuckOut4_ = false;
};

} // namespace quenlo::sim
