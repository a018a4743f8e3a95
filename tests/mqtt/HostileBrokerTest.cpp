// quenlo-mqtt against a broker that misbehaves: what it pushes unasked, what it breaks, what it
// never acknowledges. The broker is a fake on 127.0.0.1 where a real one cannot misbehave so.
#include "BridgeRun.h"
#include "FakeBroker.h"
#include "ProcessFigures.h"
#include "SanitizerBuild.h"
#include "ScriptedModule.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Long enough that no sample is taken while the test runs: the wire holds the commands only.
const std::string NoSampling = "86400";

// The reconnections these tests wait for come after 0.1 s, not the default 1 s.
std::vector<std::string> BridgeArgs(const FakeBroker& broker, std::vector<std::string> more) {
    std::vector<std::string> args{"--broker", "127.0.0.1:" + std::to_string(broker.Port()),
                                  "--broker-retry", "100"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(MqttHostileBroker, UnsolicitedCommandsNeverReachAModuleWithoutCommands) {
    // Every byte the bridge ever sends is recorded, until it closes at its exit.
    ScriptedModule module(ScriptedModule::Duration{20000});
    module.Greet("Bonjour\r\n").ExpectClose();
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
    // All four handled, each refused: a module would have been sent its command by then.
    EXPECT_TRUE(bridge.WaitForErrors("commands are off", 10s, 4)) << bridge.Errors();
    bridge.Signal(SIGTERM);
    EXPECT_EQ(bridge.WaitForExit(ChildProcess::Duration{5000}), 0) << bridge.Errors();
    EXPECT_TRUE(module.Done());
    EXPECT_EQ(module.Received(), "OUT4=?\0"s)
        << "the state read at the connection, nothing else" << bridge.Errors();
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
        if (session.Number() == 1) {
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
                if (packet.type == 3 && packet.PublishTopic() == BridgeStatusTopic() &&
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
                if (packet.type == 3 && packet.PublishTopic() == BridgeStatusTopic())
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
    // At once: a back-off would say when it tries again, before the session.
    const std::string log = bridge.Errors();
    const std::string beforeTheSession = log.substr(0, log.find("connected to the broker"));
    EXPECT_NE(beforeTheSession.find("; trying again with MQTT 3.1.1"), std::string::npos) << log;
    EXPECT_EQ(beforeTheSession.find("trying again in"), std::string::npos)
        << "no back-off before speaking 3.1.1: " << log;
    const std::lock_guard lock(mutex);
    EXPECT_EQ(versions, (std::vector<int>{5, 4})) << bridge.Errors();
}

struct Publication {
    std::string topic;
    bool duplicate = false; // DUP: sent again from an earlier attempt
};

// A broker that never acknowledges a publication and drops the link every second: what the bridge
// holds stays bounded, and each new session starts with the states as they are now.
TEST(MqttHostileBroker, NoAcknowledgementKeepsTheQueueBoundedAndFresh) {
    constexpr int Sessions = 6;
    SimulatorProcess simulator(20, {"--quiet"});
    std::mutex mutex;
    std::vector<std::vector<Publication>> sessions;
    FakeBroker broker([&](FakeBrokerSession& session) {
        {
            const std::lock_guard lock(mutex);
            sessions.emplace_back();
        }
        ServeLikeABroker(
            session, false,
            [&](const MqttPacket& packet, bool) {
                if (packet.type == 3) {
                    const std::lock_guard lock(mutex);
                    sessions.back().push_back({packet.PublishTopic(), (packet.flags & 0x08) != 0});
                }
                return true;
            },
            1s);
    });
    // Sessions of 1 s never hold: the delay between them grows, from 0.1 s (BridgeArgs).
    std::vector<std::string> args{"--every", "0.05"};
    for (const auto port : simulator.Ports())
        args.push_back(ModuleArgument(port));
    ChildProcess bridge(BridgeProgram(), BridgeArgs(broker, args));
    const std::string process = std::to_string(bridge.Pid());
    std::uint64_t rssAfterSecondKiB = 0;
    const auto until = Clock::now() + 60s;
    while (broker.Connections() <= Sessions && Clock::now() < until) {
        if (rssAfterSecondKiB == 0 && broker.Connections() == 3)
            rssAfterSecondKiB = MemoryKiB(process, "VmRSS");
        std::this_thread::sleep_for(10ms); // polls the fake broker's count
    }
    ASSERT_GT(broker.Connections(), Sessions) << bridge.Errors();
    const auto rssKiB = MemoryKiB(process, "VmRSS");
    RecordProperty("rss_after_second_session_kib", static_cast<int>(rssAfterSecondKiB));
    RecordProperty("rss_after_last_session_kib", static_cast<int>(rssKiB));
    if (!UnderSanitizer) { // whose runtime keeps freed memory resident
        EXPECT_LT(rssKiB, rssAfterSecondKiB + 512) << "KiB resident, growing with each session";
    }
    const std::lock_guard lock(mutex);
    for (std::size_t index = 0; index < Sessions; ++index) {
        SCOPED_TRACE("session " + std::to_string(index));
        const auto& published = sessions[index];
        ASSERT_FALSE(published.empty());
        // Unacknowledged, at most one window's worth went out, and none again from before.
        EXPECT_LE(published.size(), 256u);
        EXPECT_TRUE(std::none_of(published.begin(), published.end(),
                                 [](const Publication& p) { return p.duplicate; }));
        // The session opens with the bridge online, then each module's state once.
        EXPECT_EQ(published.front().topic, BridgeStatusTopic());
        std::set<std::string> topics;
        for (std::size_t at = 1; at < std::min<std::size_t>(published.size(), 21); ++at)
            EXPECT_TRUE(topics.insert(published[at].topic).second) << published[at].topic;
    }
}

// The bridge's name on the broker is the same at every connection, so that access rules can
// name it: --client-id, or one made of the prefix and the machine.
TEST(MqttHostileBroker, TheClientIdStaysTheSame) {
    for (const auto& [given, expected] :
         {std::pair<std::string, std::string>{"", "quenlo-mqtt-site_a-"},
          {"boiler-2", "boiler-2"}}) {
        std::mutex mutex;
        std::vector<std::string> ids;
        // Each connection is closed at its CONNECT: the bridge comes back after its delay.
        FakeBroker broker([&](FakeBrokerSession& session) {
            const auto connect = session.Read(FakeBrokerSession::Duration{5000});
            if (!connect)
                return;
            const std::lock_guard lock(mutex);
            ids.push_back(connect->ConnectClientId());
        });
        std::vector<std::string> args{"--prefix", "site/a", "--every", NoSampling,
                                      ModuleArgument(UnusedPort())};
        if (!given.empty())
            args.insert(args.end(), {"--client-id", given});
        ChildProcess bridge(BridgeProgram(), BridgeArgs(broker, args));
        // A connection counts before its CONNECT is read: wait for the ids themselves.
        const auto idsSeen = [&] {
            const std::lock_guard lock(mutex);
            return ids.size();
        };
        const auto until = Clock::now() + 10s;
        while (idsSeen() < 2 && Clock::now() < until)
            std::this_thread::sleep_for(10ms); // polls what the fake broker has read
        const std::lock_guard lock(mutex);
        ASSERT_GE(ids.size(), 2u) << bridge.Errors();
        for (const auto& id : ids) {
            EXPECT_EQ(id, ids.front());
            EXPECT_EQ(id.substr(0, expected.size()), expected);
        }
        EXPECT_EQ(given.empty(), ids.front() != expected) << "the default has the machine's name";
    }
}

// A broker that refuses a subscription (its ACL, under MQTT 5's reason in the SUBACK) has it told
// with what it costs: here no command could ever arrive. Debian's Mosquitto grants every
// subscription and checks its ACL message by message, hence the fake broker.
TEST(MqttHostileBroker, ARefusedSubscriptionIsTold) {
    constexpr std::uint8_t NotAuthorized = 0x87;
    const std::string commands = "quenlo/+/out4/set";
    FakeBroker broker([&](FakeBrokerSession& session) {
        const auto connect = session.Read(FakeBrokerSession::Duration{5000});
        if (!connect)
            return;
        const bool mqtt5 = connect->ConnectVersion() == 5;
        session.Send(FakeReply::Connack(mqtt5, 0));
        for (const auto end = Clock::now() + 5s; Clock::now() < end && !session.Closed();) {
            const auto packet = session.Read(FakeBrokerSession::Duration{100});
            if (packet && packet->type == 8)
                session.Send(FakeReply::Suback(
                    mqtt5, packet->PacketId(),
                    packet->body.find(commands) != std::string::npos ? NotAuthorized : 1));
            else if (packet && packet->type == 3 && (packet->flags & 0x06) != 0)
                session.Send(FakeReply::Puback(packet->PacketId()));
        }
    });
    ChildProcess bridge(BridgeProgram(), BridgeArgs(broker, {"--every", NoSampling, "--commands",
                                                             ModuleArgument(UnusedPort())}));
    EXPECT_TRUE(bridge.WaitForErrors("the broker refused the subscription to " + commands +
                                         ": Not authorized (0x87); no OUT4 command can reach the "
                                         "bridge",
                                     10s))
        << bridge.Errors();
    EXPECT_TRUE(bridge.WaitForErrors("connected to the broker", 10s));
    EXPECT_EQ(bridge.Errors().find("subscription to quenlo/bridge/"), std::string::npos)
        << "the records' subscription was granted: " << bridge.Errors();
}

} // namespace
