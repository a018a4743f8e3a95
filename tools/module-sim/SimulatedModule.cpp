#include "SimulatedModule.h"

#include "ByteEscaping.h"

namespace quenlo::sim {

SimulatedModule::SimulatedModule(std::uint32_t seed) : sensor_(seed) {}

std::string SimulatedModule::Answer(const std::string& request) {
    if (request == "Temp=?") {
        return Lm335Sensor::CelsiusText(Lm335Sensor::CelsiusFromVolts(sensor_.ReadVolts()));
    }
    if (request == "OUT4=1" || request == "OUT4=0") {
        out4_ = request.back() == '1';
    }
    if (request == "OUT4=1" || request == "OUT4=0" || request == "OUT4=?") {
        return out4_ ? "OUT4=1" : "OUT4=0";
    }
    return "Erreur : requete inconnue \"" + EscapeControlBytes(request) + "\"";
}

} // namespace quenlo::sim
