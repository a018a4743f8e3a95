// OUT4 from the broker: what reaches a module, byte for byte, and what never does.
#include "BridgeRun.h"
#include "LoopbackClient.h"
#include "MqttProbe.h"
#include "ProcessFigures.h"
#include "ScriptedModule.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Long enough that no sample is taken while the test runs: the wire holds the commands only.
const std::string NoSampling = "86400";
// Each step of a scripted module waits for the whole series of messages before it.
constexpr ScriptedModule::Duration CommandsWait{60000};

std::string AskOut4(std::uint16_t port) {
    LoopbackClient client(port);
    client.ReadLine(); // the greeting
    client.Send("OUT4=?\0"s);
    return client.ReadLine();
}

// The bridge has subscribed by the time it says it is online.
void WaitForBridge(MqttProbe& probe) {
    ASSERT_TRUE(probe.WaitFor(BridgeStatusTopic(), PayloadIs("online")));
}

TEST(MqttBridgeCommands, OnAndOffSwitchTheSimulatorsOut4) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    const auto bridge =
        StartBridge(broker, {"--every", "0.2", "--commands", ModuleArgument(simulator.Port())});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    WaitForBridge(probe);
    // The state read at the connection comes first: OFF.
    ASSERT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "out4"), PayloadIs("OFF")));
    for (const auto& [payload, reply] : {std::pair{"ON", "OUT4=1\r\n"}, {"OFF", "OUT4=0\r\n"}}) {
        probe.Clear();
        probe.Publish(TopicOf(simulator.Port(), "out4/set"), payload);
        EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "out4"), PayloadIs(payload)));
        EXPECT_EQ(AskOut4(simulator.Port()), reply);
    }
    MqttProbe late(broker.Port());
    late.Subscribe(TopicOf(simulator.Port(), "out4"));
    EXPECT_TRUE(late.WaitFor(TopicOf(simulator.Port(), "out4"), RetainedPayloadIs("OFF")));
}

TEST(MqttBridgeCommands, OnAndOffPutTheirOwnRequestsOnTheWire) {
    MosquittoBroker broker;
    ScriptedModule module(CommandsWait);
    // Each command is followed by a reading of the state, and the connection begins with one.
    module.Greet("Bonjour\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=0\r\n")
        .Expect("OUT4=1\0"s)
        .Send("OUT4=1\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=1\r\n")
        .Expect("OUT4=0\0"s)
        .Send("OUT4=0\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=0\r\n");
    module.Start();
    const auto bridge =
        StartBridge(broker, {"--every", NoSampling, "--commands", ModuleArgument(module.Port())});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    WaitForBridge(probe);
    ASSERT_TRUE(probe.WaitFor(TopicOf(module.Port(), "out4"), PayloadIs("OFF")));
    probe.Clear();
    probe.Publish(TopicOf(module.Port(), "out4/set"), "ON");
    EXPECT_TRUE(probe.WaitFor(TopicOf(module.Port(), "out4"), PayloadIs("ON")));
    probe.Clear();
    probe.Publish(TopicOf(module.Port(), "out4/set"), "OFF");
    EXPECT_TRUE(probe.WaitFor(TopicOf(module.Port(), "out4"), PayloadIs("OFF")));
    EXPECT_TRUE(module.Done());
    EXPECT_EQ(module.Received(), "OUT4=?\0OUT4=1\0OUT4=?\0OUT4=0\0OUT4=?\0"s);
}

struct BadCommand {
    const char* name;
    std::string payload;
    bool unknownModule = false;
};

TEST(MqttBridgeCommands, ABadPayloadOrTopicPutsNothingOnTheWire) {
    const std::vector<BadCommand> cases{
        {"lower case", "on"},
        {"trailing space", "ON "},
        {"trailing NUL", "ON\0"s},
        {"a request", "OUT4=1"},
        {"a line break", "OFF\n"},
        {"empty", ""},
        {"three kilobytes", "ON" + std::string(3000, 'N')}, // within what the broker passes on
        {"unknown module", "ON", true},
    };
    MosquittoBroker broker;
    ScriptedModule module(CommandsWait);
    module.Greet("Bonjour\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=0\r\n")
        .Expect("OUT4=0\0"s)
        .Send("OUT4=0\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=0\r\n");
    module.Start();
    const std::string setTopic = TopicOf(module.Port(), "out4/set");
    const std::string unknownSet = "quenlo/127_0_0_1_1/out4/set";
    MqttProbe probe(broker.Port());
    // A retained command is old by the time a bridge (re)subscribes: never carried out.
    probe.Publish(setTopic, "ON", true);
    probe.Subscribe("quenlo/#"); // before the bridge, whose refusal is not retained
    const auto bridge =
        StartBridge(broker, {"--every", NoSampling, "--commands", ModuleArgument(module.Port())});
    WaitForBridge(probe);
    EXPECT_TRUE(probe.WaitFor(TopicOf(module.Port(), "error"), [](const ProbeMessage& message) {
        return message.payload.find("retained") != std::string::npos;
    }));
    // The state read at the connection comes in its own time: had, so that none is taken for
    // the bad commands'.
    ASSERT_TRUE(probe.WaitFor(TopicOf(module.Port(), "out4"), PayloadIs("OFF")));
    // Retained while the bridge is connected: MQTT 5 keeps the flag on the way to it.
    for (const std::string payload : {"ON", ""}) { // the empty one makes the broker forget it
        probe.Clear();
        probe.Publish(setTopic, payload, true);
        ASSERT_TRUE(probe.WaitFor(TopicOf(module.Port(), "error"), [](const ProbeMessage& message) {
            return message.payload.find("retained") != std::string::npos;
        })) << payload;
    }
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        probe.Clear();
        probe.Publish(bad.unknownModule ? unknownSet : setTopic, bad.payload);
        const auto error = probe.WaitFor(bad.unknownModule ? "quenlo/127_0_0_1_1/error"
                                                           : TopicOf(module.Port(), "error"));
        ASSERT_TRUE(error);
        EXPECT_NE(error->payload.find("nothing sent"), std::string::npos) << error->payload;
        EXPECT_FALSE(error->retained);
        EXPECT_TRUE(probe.Messages(TopicOf(module.Port(), "out4")).empty());
    }
    // The one good command after them all is the only request the module ever saw.
    probe.Publish(setTopic, "OFF");
    EXPECT_TRUE(probe.WaitFor(TopicOf(module.Port(), "out4"), PayloadIs("OFF")));
    EXPECT_TRUE(module.Done());
    EXPECT_EQ(module.Received(), "OUT4=?\0OUT4=0\0OUT4=?\0"s);
    bridge->Signal(SIGTERM);
    ASSERT_TRUE(bridge->WaitForExit(ChildProcess::Duration{5000}));
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = bridge->Errors().find("nothing sent", at)) != std::string::npos;
         ++at)
        ++lines;
    // And the retained command, the one retained while connected, and the empty one that took
    // it back.
    EXPECT_EQ(lines, cases.size() + 3) << bridge->Errors();
}

TEST(MqttBridgeCommands, ACommandForAModuleOutOfReachIsNeverCarriedOutLater) {
    MosquittoBroker broker;
    const std::uint16_t port = UnusedPort();
    const auto bridge = StartBridge(broker, {"--every", "0.2", "--commands", "--connect-timeout",
                                             "100", "--read-timeout", "500", ModuleArgument(port)});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    WaitForBridge(probe);
    probe.Publish(TopicOf(port, "out4/set"), "ON");
    const auto error = probe.WaitFor(TopicOf(port, "error"), [](const ProbeMessage& message) {
        return message.payload.starts_with("OUT4 ON not delivered");
    });
    ASSERT_TRUE(error);
    probe.Clear();
    const auto simulator = StartSimulatorOn(port);
    ASSERT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("online"), 20s));
    EXPECT_EQ(AskOut4(port), "OUT4=0\r\n");
    // The module's own state, read at its connection; never the forgotten command's.
    for (const auto& state : probe.Messages(TopicOf(port, "out4")))
        EXPECT_EQ(state.payload, "OFF");
}

// The bridge tells the broker the largest packet it takes (MQTT 5): a huge command is not even
// sent to it, and the next one is carried out.
TEST(MqttBridgeCommands, AHugeCommandCostsTheBridgeNoMemory) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    const auto bridge = StartBridge(
        broker, {"--every", NoSampling, "--commands", ModuleArgument(simulator.Port())});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    WaitForBridge(probe);
    const std::string process = std::to_string(bridge->Pid());
    const auto peakBefore = MemoryKiB(process, "VmHWM");
    probe.Publish(TopicOf(simulator.Port(), "out4/set"), "ON" + std::string(64 << 20, 'N'));
    probe.Publish(TopicOf(simulator.Port(), "out4/set"), "ON");
    EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "out4"), PayloadIs("ON")))
        << bridge->Errors();
    EXPECT_EQ(AskOut4(simulator.Port()), "OUT4=1\r\n");
    const auto peakGrowthKiB = MemoryKiB(process, "VmHWM") - peakBefore;
    RecordProperty("peak_growth_kib", static_cast<int>(peakGrowthKiB));
    EXPECT_LT(peakGrowthKiB, 4096u) << "KiB more at the peak";
}

// 2,000 alternating commands in a burst: the relay switches at most once per --switch-gap (1 s by
// default), the latest command wins, and the log stays short.
TEST(MqttBridgeCommands, AFloodOfCommandsDoesNotMakeTheRelayChatter) {
    constexpr int Commands = 2000;
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    const auto bridge = StartBridge(
        broker, {"--every", NoSampling, "--commands", ModuleArgument(simulator.Port())});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#", 0);
    WaitForBridge(probe);
    const std::string out4 = TopicOf(simulator.Port(), "out4");
    const auto started = std::chrono::steady_clock::now();
    for (int index = 0; index < Commands; ++index)
        probe.Publish(TopicOf(simulator.Port(), "out4/set"), index % 2 == 0 ? "ON" : "OFF");
    const auto flood = std::chrono::steady_clock::now() - started;
    // Settled once no switch came for longer than the gap.
    std::size_t switches = 0;
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1500ms); // longer than the gap: a pending command went by then
        const std::size_t now = probe.Messages(out4).size();
        if (now == switches && now > 0)
            break;
        switches = now;
    }
    const auto states = probe.Messages(out4);
    RecordProperty("switches", static_cast<int>(states.size()));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().payload, "OFF") << "the latest command wins";
    EXPECT_EQ(AskOut4(simulator.Port()), "OUT4=0\r\n");
    const auto gaps = std::chrono::duration_cast<std::chrono::seconds>(flood).count();
    // The state read at the connection, then one reading after each switch.
    EXPECT_LE(states.size(), static_cast<std::size_t>(gaps) + 3)
        << "switches in a flood of " << gaps << " s";
    const std::string errors = bridge->Errors();
    EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 25) << errors;
}

// What a module answers is the state published, never what was asked of it.
struct Answer {
    const char* name;
    std::function<void(ScriptedModule&)> script; // after the greeting
    const char* command;                         // published on out4/set, or nullptr
    const char* error;                           // on the error topic
};

void PrintTo(const Answer& answer, std::ostream* out) {
    *out << answer.name;
}

class MqttBridgeOut4Answer : public ::testing::TestWithParam<Answer> {};

TEST_P(MqttBridgeOut4Answer, OnlyTheModulesStateIsPublished) {
    MosquittoBroker broker;
    ScriptedModule module(CommandsWait);
    module.Greet("Bonjour\r\n");
    GetParam().script(module);
    module.Start();
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    const auto bridge =
        StartBridge(broker, {"--every", NoSampling, "--commands", ModuleArgument(module.Port())});
    WaitForBridge(probe);
    if (GetParam().command)
        probe.Publish(TopicOf(module.Port(), "out4/set"), GetParam().command);
    const auto error = probe.WaitFor(TopicOf(module.Port(), "error"));
    ASSERT_TRUE(error) << bridge->Errors();
    EXPECT_NE(error->payload.find(GetParam().error), std::string::npos) << error->payload;
    EXPECT_TRUE(module.Done());
    for (const auto& state : probe.Messages(TopicOf(module.Port(), "out4")))
        EXPECT_EQ(state.payload, "OFF") << "the module never said ON";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MqttBridgeOut4Answer,
    ::testing::Values(Answer{"ACommandRefused",
                             [](ScriptedModule& module) {
                                 module.Expect("OUT4=?\0"s)
                                     .Send("OUT4=0\r\n")
                                     .Expect("OUT4=1\0"s)
                                     .Send("OUT4=0\r\n")
                                     .Expect("OUT4=?\0"s)
                                     .Send("OUT4=0\r\n");
                             },
                             "ON", "OUT4 ON asked, the module answered OUT4=0"},
                      Answer{"NeitherState",
                             [](ScriptedModule& module) {
                                 // Answered once the bridge is on the broker: an error is not
                                 // kept for later.
                                 module.Expect("OUT4=?\0"s)
                                     .StaySilent(ScriptedModule::Duration{2000})
                                     .Send("OUT4=2\r\n");
                             },
                             nullptr, "neither OUT4=1 nor OUT4=0: OUT4=2; no state published"}),
    [](const auto& test) { return std::string(test.param.name); });

// A module restarted with its output off is published off, though the last command said ON.
TEST(MqttBridgeCommands, ARestartedModuleIsPublishedAsItComesBack) {
    MosquittoBroker broker;
    const std::uint16_t port = UnusedPort();
    auto simulator = StartSimulatorOn(port);
    const auto bridge = StartBridge(broker, {"--every", "0.2", "--commands", ModuleArgument(port)});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    WaitForBridge(probe);
    probe.Publish(TopicOf(port, "out4/set"), "ON");
    ASSERT_TRUE(probe.WaitFor(TopicOf(port, "out4"), PayloadIs("ON")));
    simulator.reset();
    ASSERT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("offline")));
    probe.Clear();
    simulator = StartSimulatorOn(port);
    EXPECT_TRUE(probe.WaitFor(TopicOf(port, "out4"), PayloadIs("OFF"), 20s)) << bridge->Errors();
    MqttProbe late(broker.Port());
    late.Subscribe(TopicOf(port, "out4"));
    EXPECT_TRUE(late.WaitFor(TopicOf(port, "out4"), RetainedPayloadIs("OFF")));
}

// Switched from elsewhere (the window, quenlo-cli), the output shows as it is within an interval.
TEST(MqttBridgeCommands, AnOutputSwitchedElsewhereIsPublished) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    const auto bridge = StartBridge(broker, {"--every", "0.2", ModuleArgument(simulator.Port())});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    ASSERT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "out4"), PayloadIs("OFF")));
    LoopbackClient client(simulator.Port());
    client.ReadLine(); // the greeting
    client.Send("OUT4=1\0"s);
    ASSERT_EQ(client.ReadLine(), "OUT4=1\r\n");
    EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "out4"), PayloadIs("ON")))
        << bridge->Errors();
}

} // namespace
