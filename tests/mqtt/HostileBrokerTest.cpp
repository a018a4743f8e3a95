// quenlo-mqtt against a broker that misbehaves: what it pushes unasked, what it breaks, what it
// never acknowledges. The broker is a fake on 127.0.0.1 where a real one cannot misbehave so.
#include "BridgeRun.h"
#include "FakeBroker.h"
#include "ScriptedModule.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Long enough that no sample is taken while the test runs: the wire holds the commands only.
const std::string NoSampling = "86400";

std::vector<std::string> BridgeArgs(const FakeBroker& broker, std::vector<std::string> more) {
    std::vector<std::string> args{"--broker", "127.0.0.1:" + std::to_string(broker.Port())};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(MqttHostileBroker, UnsolicitedCommandsNeverReachAModuleWithoutCommands) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n");
    module.Start();
    const std::string set = TopicOf(module.Port(), "out4/set");
    bool pushed = false;
    FakeBroker broker([&](FakeBrokerSession& session) {
        ServeLikeABroker(
            session, true,
            [&](const MqttPacket&, bool mqtt5) {
                if (!pushed) { // once the bridge speaks, it is connected
                    for (const bool retain : {false, true})
                        for (const char* payload : {"ON", "OFF"})
                            session.Send(FakeReply::Publish(mqtt5, set, payload, retain));
                    pushed = true;
                }
                return true;
            },
            3s);
    });
    ChildProcess bridge(BridgeProgram(),
                        BridgeArgs(broker, {"--every", NoSampling, ModuleArgument(module.Port())}));
    const auto until = Clock::now() + 10s;
    while (bridge.Errors().find("commands are off") == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(10ms); // polls the log for the refusal
    std::this_thread::sleep_for(500ms); // what a module would have been sent is on the wire by now
    EXPECT_NE(bridge.Errors().find("commands are off"), std::string::npos) << bridge.Errors();
    EXPECT_EQ(module.Received(), "") << bridge.Errors();
    bridge.Signal(SIGTERM);
    EXPECT_EQ(bridge.WaitForExit(ChildProcess::Duration{5000}), 0) << bridge.Errors();
}

} // namespace
