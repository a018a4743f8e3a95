// quenlo-mqtt against a broker that misbehaves: what it pushes unasked, what it breaks, what it
// never acknowledges. The broker is a fake on 127.0.0.1 where a real one cannot misbehave so.
#include "BridgeRun.h"
#include "FakeBroker.h"
#include "ScriptedModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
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

// What a broker sends in place of an answer, or after its CONNACK.
struct Malformed {
    const char* name;
    bool afterConnack;
    std::string bytes;
};

void PrintTo(const Malformed& malformed, std::ostream* out) {
    *out << malformed.name;
}

class MqttMalformedPacket : public ::testing::TestWithParam<Malformed> {};

// A broker's fault is transient: the bridge tries again, as for a broker that went away.
TEST_P(MqttMalformedPacket, IsFollowedByAReconnection) {
    std::atomic<bool> onlineAgain = false;
    FakeBroker broker([&](FakeBrokerSession& session) {
        if (broker.Connections() == 1) {
            const auto connect = session.Read(FakeBrokerSession::Duration{5000});
            if (connect && GetParam().afterConnack)
                session.Send(FakeReply::Connack(connect->ConnectVersion() == 5, 0));
            session.Send(GetParam().bytes);
            session.Read(FakeBrokerSession::Duration{2000}); // until the bridge closes
            return;
        }
        ServeLikeABroker(
            session, true,
            [&](const MqttPacket& packet, bool) {
                if (packet.type == 3 && packet.PublishTopic() == "quenlo/bridge/status" &&
                    packet.body.ends_with("online"))
                    onlineAgain = true;
                return !onlineAgain;
            },
            5s);
    });
    ChildProcess bridge(BridgeProgram(),
                        BridgeArgs(broker, {"--every", NoSampling, ModuleArgument(UnusedPort())}));
    const auto until = Clock::now() + 15s;
    while (!onlineAgain && Clock::now() < until)
        std::this_thread::sleep_for(10ms); // polls what the fake broker saw
    EXPECT_TRUE(onlineAgain) << bridge.Errors();
    EXPECT_GE(broker.Connections(), 2);
    EXPECT_NE(bridge.Errors().find("trying again"), std::string::npos) << bridge.Errors();
    EXPECT_FALSE(bridge.WaitForExit(ChildProcess::Duration{0})) << bridge.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Packets, MqttMalformedPacket,
    ::testing::Values(Malformed{"ReservedTypeInsteadOfConnack", false, "\x00\x00"s},
                      Malformed{"ConnackTooShort", false, "\x20\x01\x00"s},
                      Malformed{"ReservedType", true, "\x00\x00"s},
                      Malformed{"PublishTopicPastItsEnd", true, "\x30\x03\x00\x10q"s},
                      Malformed{"SecondConnack", true, "\x20\x02\x00\x00"s},
                      Malformed{"RemainingLengthOfFiveBytes", true, "\x30\xff\xff\xff\xff\x7f"s}),
    [](const auto& test) { return std::string(test.param.name); });

// A broker of MQTT 3.1.1 only refuses MQTT 5's CONNECT: the bridge speaks 3.1.1 to it at once.
TEST(MqttHostileBroker, ABrokerOfMqtt311IsSpokenToIn311) {
    std::mutex mutex;
    std::vector<int> versions; // of each CONNECT, in order
    std::atomic<bool> online = false;
    FakeBroker broker([&](FakeBrokerSession& session) {
        const auto connect = session.Read(FakeBrokerSession::Duration{5000});
        if (!connect)
            return;
        {
            const std::lock_guard lock(mutex);
            versions.push_back(connect->ConnectVersion());
        }
        if (connect->ConnectVersion() != 4) {
            session.Send(FakeReply::RefusedProtocolLevel());
            return;
        }
        session.Send(FakeReply::Connack(false, 0));
        ServeAfterConnack(
            session, false, true,
            [&](const MqttPacket& packet, bool) {
                if (packet.type == 3 && packet.PublishTopic() == "quenlo/bridge/status")
                    online = true;
                return !online;
            },
            5s);
    });
    const auto started = Clock::now();
    ChildProcess bridge(BridgeProgram(),
                        BridgeArgs(broker, {"--every", NoSampling, ModuleArgument(UnusedPort())}));
    while (!online && Clock::now() < started + 10s)
        std::this_thread::sleep_for(10ms); // polls what the fake broker saw
    EXPECT_TRUE(online) << bridge.Errors();
    EXPECT_LT(Clock::now() - started, 3s) << "no back-off before speaking 3.1.1";
    const std::lock_guard lock(mutex);
    EXPECT_EQ(versions, (std::vector<int>{5, 4})) << bridge.Errors();
}

} // namespace
