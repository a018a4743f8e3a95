// When the bridge asks a module, as the module sees it on its wire: the sampler's slots, and an
// operator's command put ahead of the next sample.
#include "BridgeRun.h"
#include "MqttProbe.h"
#include "Sampler.h"
#include "ScriptedModule.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr ScriptedModule::Duration Patient{60000};
constexpr ScriptedModule::Duration TwoTicks{15000}; // at --every 2, under load

std::chrono::milliseconds WithinInterval(std::chrono::system_clock::time_point time,
                                         std::chrono::milliseconds interval) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()) %
           interval;
}

struct SpreadCase {
    const char* name;
    std::vector<std::string> options;
    std::chrono::milliseconds spread;
};

// Each module is asked at its tick plus the offset that watch gives it too, so a bridge and a
// watch sample a module together; --spread 0 asks at the tick.
TEST(MqttBridgeSchedule, AModuleIsSampledAtItsOwnOffsetFromTheTick) {
    constexpr std::chrono::milliseconds Every{2000};
    const std::vector<SpreadCase> cases{
        {"default spread, half of --every", {}, 1000ms},
        {"--spread 0.8", {"--spread", "0.8"}, 800ms},
        {"--spread 0", {"--spread", "0"}, 0ms},
    };
    MosquittoBroker broker;
    for (const auto& spread : cases) {
        SCOPED_TRACE(spread.name);
        ScriptedModule module(Patient);
        module.Greet("Bonjour\r\n").Expect("OUT4=?\0"s).Send("OUT4=0\r\n").Expect("Temp=?\0"s);
        module.Start();
        std::vector<std::string> args{"--every", "2"};
        args.insert(args.end(), spread.options.begin(), spread.options.end());
        args.push_back(ModuleArgument(module.Port()));
        const auto bridge = StartBridge(broker, args);
        ASSERT_TRUE(module.WaitReceived("OUT4=?\0Temp=?\0"s.size(), 0, TwoTicks));
        const auto askedAt = WithinInterval(std::chrono::system_clock::now(), Every);
        const auto offset =
            std::chrono::duration_cast<std::chrono::milliseconds>(quenlo::engine::Sampler::OffsetOf(
                "127.0.0.1:" + std::to_string(module.Port()), spread.spread));
        // Never early; late by a loaded machine's scheduling at most.
        EXPECT_GE(askedAt, offset);
        EXPECT_LT(askedAt, offset + 250ms);
    }
}

// A command that comes while the module answers a sample goes out as soon as that exchange ends:
// before the sample's own OUT4=?, and long before the next tick's sample.
TEST(MqttBridgeSchedule, ACommandOvertakesTheModulesNextSample) {
    MosquittoBroker broker;
    ScriptedModule module(Patient);
    module.Greet("Bonjour\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=0\r\n")
        .Expect("Temp=?\0"s)
        .StaySilent(ScriptedModule::Duration{1000}) // the command arrives meanwhile
        .Send("21.5\r\n")
        .Expect("OUT4=1\0"s)
        .Send("OUT4=1\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=1\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=1\r\n");
    module.Start();
    const auto bridge = StartBridge(
        broker, {"--every", "2", "--spread", "0", "--commands", ModuleArgument(module.Port())});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    ASSERT_TRUE(probe.WaitFor(BridgeStatusTopic(), PayloadIs("online")));
    const std::string untilSample = "OUT4=?\0Temp=?\0"s;
    ASSERT_TRUE(module.WaitReceived(untilSample.size(), 0, TwoTicks));
    probe.Publish(TopicOf(module.Port(), "out4/set"), "ON");
    EXPECT_TRUE(probe.WaitFor(TopicOf(module.Port(), "out4"), PayloadIs("ON")));
    EXPECT_TRUE(module.Done());
    // The next tick's sample comes after all of it.
    const std::string wire = untilSample + "OUT4=1\0OUT4=?\0OUT4=?\0Temp=?\0"s;
    ASSERT_TRUE(module.WaitReceived(wire.size(), 0, TwoTicks));
    EXPECT_EQ(module.Received(), wire);
}

} // namespace
