// The bridge's one event loop: the broker's socket watched with the modules', however many they
// are, and a stop that ends within seconds whatever state the broker leaves it in.
#include "BridgeRun.h"
#include "DescriptorLimit.h"
#include "FakeBroker.h"
#include "FullAcceptQueueListener.h"
#include "MqttProbe.h"
#include "PrivateNetwork.h"
#include "ProcessFigures.h"
#include "SimulatorProcess.h"
#include "StubNameServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// More modules than select() can watch beside them: the broker's socket lands above 1,024.
constexpr int ManyModules = 1100;

TEST(MqttBridgeLoop, PublishesWithMoreModulesThanSelectCanWatch) {
    quenlo::common::RaiseDescriptorLimit();
    MosquittoBroker broker;
    SimulatorProcess simulator(ManyModules, {"--quiet"}, ChildProcess::Duration{30000});
    const std::string targets = testing::TempDir() + "quenlo-mqtt-many-" + std::to_string(getpid());
    {
        std::ofstream file(targets);
        for (const auto port : simulator.Ports())
            file << ModuleArgument(port) << "\n";
    }
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#", 0);
    const auto bridge = StartBridge(broker, {"--every", "1", "--targets", targets});
    const auto last = simulator.Ports().back();
    EXPECT_TRUE(probe.WaitFor(BridgeStatusTopic(), PayloadIs("online"), 30s)) << bridge->Errors();
    EXPECT_TRUE(probe.WaitFor(
        TopicOf(last, "temperature"), [](const ProbeMessage&) { return true; }, 30s))
        << bridge->Errors();
    // Still publishing a while later: the loop did not stop after its first turns.
    probe.Clear();
    EXPECT_TRUE(probe.WaitFor(
        TopicOf(last, "temperature"), [](const ProbeMessage&) { return true; }, 10s))
        << bridge->Errors();
    bridge->Signal(SIGTERM);
    EXPECT_EQ(bridge->WaitForExit(ChildProcess::Duration{5000}), 0) << bridge->Errors();
    unlink(targets.c_str());
}

// Where the bridge waits when it is stopped.
enum class Waits { ForTcp, ForTheHandshake, InTheSession };

// A broker's port, in a given state, while the bridge runs against it.
struct BrokerState {
    const char* name;
    bool tls;
    Waits waits;
    // Sets up the broker's side and gives the port the bridge connects to.
    std::function<std::uint16_t(std::unique_ptr<FakeBroker>&,
                                std::unique_ptr<FullAcceptQueueListener>&)>
        make;
};

void PrintTo(const BrokerState& state, std::ostream* out) {
    *out << state.name;
}

// Holds a connection until the broker stops, saying and acknowledging nothing.
void Silent(FakeBrokerSession& session) {
    while (!session.BrokerStopping() && !session.Closed())
        session.Read(FakeBrokerSession::Duration{50});
}

class MqttBridgeStopAnyBroker : public ::testing::TestWithParam<BrokerState> {};

TEST_P(MqttBridgeStopAnyBroker, EndsWithinSeconds) {
    std::unique_ptr<FakeBroker> fake;
    std::unique_ptr<FullAcceptQueueListener> blackHole;
    const std::uint16_t port = GetParam().make(fake, blackHole);
    std::vector<std::string> args{"--broker", "127.0.0.1:" + std::to_string(port), "--every", "0.2",
                                  ModuleArgument(UnusedPort())};
    std::unique_ptr<MosquittoBroker> forCa;
    if (GetParam().tls) {
        forCa = std::make_unique<MosquittoBroker>(); // only its CA file
        args.insert(args.end(), {"--cafile", forCa->CaFile()});
    }
    ChildProcess bridge(BridgeProgram(), args);
    // Until the bridge waits where the case wants it.
    const auto waiting = [&] {
        switch (GetParam().waits) {
        case Waits::ForTcp:
            return HoldsTcpSocket(std::to_string(bridge.Pid()), TcpState::SynSent, port);
        case Waits::ForTheHandshake: // its CONNECT or TLS hello is in
            return fake->Connections() >= 1;
        case Waits::InTheSession:
            return bridge.Errors().find("connected to the broker") != std::string::npos;
        }
        return false;
    };
    const auto until = Clock::now() + 10s;
    while (!waiting() && Clock::now() < until)
        std::this_thread::sleep_for(10ms); // polls the bridge's sockets, the broker or the log
    ASSERT_TRUE(waiting()) << bridge.Errors();
    ASSERT_FALSE(bridge.WaitForExit(ChildProcess::Duration{0})) << bridge.Errors();
    const auto signalled = Clock::now();
    bridge.Signal(SIGTERM);
    const auto code = bridge.WaitForExit(ChildProcess::Duration{10000});
    const auto took = Clock::now() - signalled;
    RecordProperty(
        "stop_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ASSERT_TRUE(code) << bridge.Errors();
    EXPECT_EQ(*code, 0) << bridge.Errors();
    // The farewell to a silent broker is waited for 2 s at most.
    EXPECT_LT(took, 3500ms) << bridge.Errors();
}

std::uint16_t BlackHole(std::unique_ptr<FakeBroker>&,
                        std::unique_ptr<FullAcceptQueueListener>& hole) {
    hole = std::make_unique<FullAcceptQueueListener>();
    return hole->Port();
}

std::uint16_t NeverSpeaks(std::unique_ptr<FakeBroker>& fake,
                          std::unique_ptr<FullAcceptQueueListener>&) {
    fake = std::make_unique<FakeBroker>([](FakeBrokerSession& session) { Silent(session); });
    return fake->Port();
}

std::uint16_t SilentAfterConnack(std::unique_ptr<FakeBroker>& fake,
                                 std::unique_ptr<FullAcceptQueueListener>&) {
    fake = std::make_unique<FakeBroker>([](FakeBrokerSession& session) {
        const auto connect = session.Read(FakeBrokerSession::Duration{5000});
        if (connect)
            session.Send(FakeReply::Connack(connect->ConnectVersion() == 5, 0));
        Silent(session);
    });
    return fake->Port();
}

// A broker given by a name whose name server never answers: the look-up is the loop's, so the
// modules are sampled meanwhile and SIGTERM ends the bridge at once. In a private network
// namespace, so that no system name server hears of the name.
TEST(MqttBridgeLoop, ABrokerNameWithoutAnswerLeavesSamplingAndAQuickStop) {
    RUN_IN_PRIVATE_NETWORK(
        {{"hosts", "127.0.0.1 localhost\n"},
         {"nsswitch.conf", "hosts: files dns\n"},
         {"resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"}});
    const StubNameServer silent({});
    SimulatorProcess simulator;
    ChildProcess bridge(BridgeProgram(), {"--broker", "broker.site:1883", "--every", "0.2",
                                          ModuleArgument(simulator.Port())});
    const auto samples = [&simulator] {
        const std::string output = simulator.Process().Output();
        std::size_t count = 0;
        for (auto at = output.find("\"Temp=?\""); at != std::string::npos;
             at = output.find("\"Temp=?\"", at + 1))
            ++count;
        return count;
    };
    // Ten samples at 0.2 s, while the look-up waits 30 s for its name server.
    const auto until = Clock::now() + 15s;
    while (samples() < 10 && Clock::now() < until)
        std::this_thread::sleep_for(50ms); // polls the simulator's log
    EXPECT_GE(samples(), 10u) << bridge.Errors();
    EXPECT_GE(silent.Queries("broker.site"), 1u);
    ASSERT_FALSE(bridge.WaitForExit(ChildProcess::Duration{0})) << bridge.Errors();
    const auto signalled = Clock::now();
    bridge.Signal(SIGTERM);
    const auto code = bridge.WaitForExit(ChildProcess::Duration{10000});
    const auto took = Clock::now() - signalled;
    ASSERT_TRUE(code) << bridge.Errors();
    EXPECT_EQ(*code, 0) << bridge.Errors();
    EXPECT_LT(took, 2000ms) << bridge.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    States, MqttBridgeStopAnyBroker,
    ::testing::Values(
        BrokerState{"FirstConnectionPendingOnABlackHole", false, Waits::ForTcp, BlackHole},
        BrokerState{"NoConnackEver", false, Waits::ForTheHandshake, NeverSpeaks},
        BrokerState{"TlsHandshakeNeverAnswered", true, Waits::ForTheHandshake, NeverSpeaks},
        BrokerState{"ConnectedThenSilent", false, Waits::InTheSession, SilentAfterConnack}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
