#include "SimulatedModule.h"
#include "Lm335Sensor.h"
#include "TemperatureReply.h"

#include <gtest/gtest.h>

using namespace quenlo::sim;

namespace {

using namespace std::string_literals;

TEST(SimulatedModule, AnswersEachRequestOfADialogue) {
    // The order matters, as each OUT4=? reports what the requests before it left behind. The
    // refused OUT4=2 must leave the output at 0. Error replies quote the request with control
    // bytes and 0x7F written as \xHH, while 0xE9 comes back unchanged.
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

// The reading itself is the sensor's business; the module must answer it as one plain decimal
// near the sensor's starting ambient.
TEST(SimulatedModule, AnswersTheTemperatureAsOneDecimalNearTheAmbient) {
    SimulatedModule module(5);
    // Repeated readings give the drift time to show. ASSERT stops before std::stod could throw on
    // a malformed reply.
    for (int i = 0; i < 200; ++i) {
        const std::string reply = module.Answer("Temp=?");
        ASSERT_TRUE(IsTemperatureReply(reply)) << reply;
        EXPECT_NEAR(std::stod(reply), 25.0, Lm335Sensor::MaxDriftKelvin + 0.5) << reply;
    }
}

} // namespace

namespace {

// Below freezing, the reply carries its sign (a gateway's negative registers are checked on it).
TEST(SimulatedModule, ACustomAmbientBelowZeroGivesNegativeTemperatures) {
    SimulatedModule module(5, -10.0);
    for (int i = 0; i < 200; ++i) {
        const std::string reply = module.Answer("Temp=?");
        ASSERT_TRUE(IsTemperatureReply(reply)) << reply;
        EXPECT_NEAR(std::stod(reply), -10.0, Lm335Sensor::MaxDriftKelvin + 0.5) << reply;
        EXPECT_EQ(reply.front(), '-') << reply;
    }
}

// A relay that will not move: each switch is answered with the state it stays in.
TEST(SimulatedModule, AStuckOut4AnswersEverySwitchWithTheStateItKeeps) {
    SimulatedModule module(1, 25.0, true);
    EXPECT_EQ(module.Answer("OUT4=1"), "OUT4=0");
    EXPECT_EQ(module.Answer("OUT4=?"), "OUT4=0");
    EXPECT_FALSE(module.Out4());
}

} // namespace
