/*
 * Answers one request with one line by comparing it whole with the known words.
 */
#include "SimulatedModule.h"

#include "ByteEscaping.h"
#include "ModuleWords.h"

namespace quenlo::sim {

SimulatedModule::SimulatedModule(std::uint32_t seed, double ambientCelsius, bool stuckOut4)
    : sensor_(seed, ambientCelsius), stuckOut4_(stuckOut4) {}

std::string SimulatedModule::Answer(const std::string& request) {
    using namespace ModuleWords;
    // Each query moves the sensor's drift one step, so asking twice may give different
    // temperatures.
    if (request == TemperatureQuery) {
        return Lm335Sensor::CelsiusText(Lm335Sensor::CelsiusFromVolts(sensor_.ReadVolts()));
    }
    // A stuck output skips only the assignment; the request still gets the unchanged state below.
    if ((request == Out4On || request == Out4Off) && !stuckOut4_) {
        out4_ = request == Out4On;
    }
    if (request == Out4On || request == Out4Off || request == Out4Query) {
        return out4_ ? Out4On : Out4Off; // the request that sets the state it is in
    }
    return "Erreur : requete inconnue \"" + EscapeControlBytes(request) + "\"";
}

} // namespace quenlo::sim
