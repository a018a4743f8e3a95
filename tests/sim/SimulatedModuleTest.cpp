#include "SimulatedModule.h"
#include "Lm335Sensor.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(SimulatedModule, AnswersEachRequestOfADialogue) {
    const std::vector<std::pair<std::string, std::string>> dialogue{
        {"OUT4=?", "OUT4=0"},
        {"OUT4=1", "OUT4=1"},
        {"OUT4=?", "OUT4=1"},
        {"OUT4=1", "OUT4=1"},
        {"OUT4=0", "OUT4=0"},
        {"OUT4=?", "OUT4=0"},
        {"OUT4=2", "Erreur : requete inconnue \"OUT4=2\""},
        {"OUT4=?", "OUT4=0"},
        {"commande=donnee", "Erreur : requete inconnue \"commande=donnee\""},
        {"", "Erreur : requete inconnue \"\""},
        {"temp=?", "Erreur : requete inconnue \"temp=?\""},
        {"A\r\n\t=\x7F\xE9"s, "Erreur : requete inconnue \"A\\x0D\\x0A\\x09=\\x7F\xE9\""},
    };
    SimulatedModule module(1);
    for (const auto& [request, reply] : dialogue) {
        EXPECT_EQ(module.Answer(request), reply) << request;
    }
}

TEST(SimulatedModule, AnswersTheTemperatureOfItsSensor) {
    SimulatedModule module(5);
    Lm335Sensor sameSensor(5);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(module.Answer("Temp=?"),
                  Lm335Sensor::CelsiusText(Lm335Sensor::CelsiusFromVolts(sameSensor.ReadVolts())));
    }
}

} // namespace
