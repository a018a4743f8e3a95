// The bridge on the broker's TLS listener with a password: it works with the right CA and
// password, and ends with a clear message otherwise, instead of retrying for ever. A broker that
// refuses some publications (its ACL, its size limit) has them told.
#include "BridgeRun.h"
#include "MqttProbe.h"
#include "PrivateNetwork.h"
#include "RefusingPort.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

namespace {

// The CA file and the password are parameters so that the accepted and the refused connections
// differ in nothing else. The password goes into a file, and only the file's path appears on the
// command line.
std::vector<std::string> SecureArgs(const MosquittoBroker& broker, const std::string& caFile,
                                    const std::string& password, std::uint16_t module) {
    return {"--broker",
            "127.0.0.1:" + std::to_string(broker.SecurePort()),
            "--cafile",
            caFile,
            "--username",
            MosquittoBroker::User,
            "--password-file",
            broker.PasswordFile(password),
            "--every",
            "0.2",
            ModuleArgument(module)};
}

TEST(MqttBrokerSecurity, TheRightCaAndPasswordCarryTheStates) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    ChildProcess bridge(BridgeProgram(), SecureArgs(broker, broker.CaFile(),
                                                    MosquittoBroker::Password, simulator.Port()));
    MqttProbe probe(broker.Port()); // the anonymous listener of the same broker
    probe.Subscribe("quenlo/#");
    EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "status"), PayloadIs("online")))
        << bridge.Errors();
}

TEST(MqttBrokerSecurity, AClientCertificateIsShownWhenGiven) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    // No user name or password is given here: on this listener the certificate and its key take
    // their place, next to the CA file that checks the broker.
    ChildProcess bridge(BridgeProgram(),
                        {"--broker", "127.0.0.1:" + std::to_string(broker.ClientCertificatePort()),
                         "--cafile", broker.CaFile(), "--cert", broker.ClientCertificateFile(),
                         "--key", broker.ClientKeyFile(), "--every", "0.2",
                         ModuleArgument(simulator.Port())});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "status"), PayloadIs("online")))
        << bridge.Errors();
}

// A TLS broker given by name: the bridge connects to the address its resolver found, and the
// certificate is checked against the name: the broker's own name carries the states, another name
// of the same address is refused as a certificate that does not match, although the certificate
// names that address too. In a private network namespace, whose hosts file has both names.
TEST(MqttBrokerSecurity, ABrokerGivenByNameIsCheckedAgainstItsName) {
    RUN_IN_PRIVATE_NETWORK({{"hosts", "127.0.0.1 localhost broker.site other.site\n"},
                            {"nsswitch.conf", "hosts: files\n"}});
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    const auto argsFor = [&](const std::string& host) {
        std::vector<std::string> args =
            SecureArgs(broker, broker.CaFile(), MosquittoBroker::Password, simulator.Port());
        args[1] = host + ":" + std::to_string(broker.SecurePort());
        return args;
    };
    {
        ChildProcess bridge(BridgeProgram(), argsFor("broker.site"));
        MqttProbe probe(broker.Port());
        probe.Subscribe("quenlo/#");
        EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "status"), PayloadIs("online")))
            << bridge.Errors();
    }
    ChildProcess other(BridgeProgram(), argsFor("other.site"));
    const auto code = other.WaitForExit(ChildProcess::Duration{10000});
    ASSERT_TRUE(code) << "still running: " << other.Errors();
    EXPECT_EQ(*code, 1);
    EXPECT_NE(other.Errors().find("certificate verify failed"), std::string::npos)
        << other.Errors();
}

// A CA file that cannot be read is a bad argument, told before anything runs: exit 2, which the
// unit does not restart.
TEST(MqttBrokerSecurity, ACaFileThatCannotBeReadIsBadUsage) {
    const std::string missing = "/nonexistent/quenlo-ca.crt";
    // The same refusing address serves as broker and as module. Nothing can be reached there, so
    // the exit has to come from the argument check and not from a connection.
    const RefusingPort nowhere;
    const std::string address = "127.0.0.1:" + std::to_string(nowhere.Port());
    ChildProcess bridge(BridgeProgram(), {"--broker", address, "--cafile", missing, address});
    const auto code = bridge.WaitForExit(ChildProcess::Duration{10000});
    ASSERT_TRUE(code) << "still running: " << bridge.Errors();
    // 2 stands for bad usage; a refusal met while connecting ends with 1, as the cases below
    // check.
    EXPECT_EQ(*code, 2) << bridge.Errors();
    EXPECT_NE(bridge.Errors().find("quenlo-mqtt: TLS with " + missing), std::string::npos)
        << bridge.Errors();
}

struct Refusal {
    const char* name;
    bool wrongCa;
    const char* password;
    const char* message; // in the error line
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

// One fixture for both refusals; each case gets its own broker, simulator and bridge.
class MqttBrokerRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(MqttBrokerRefusal, EndsWithAClearError) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    ChildProcess bridge(BridgeProgram(),
                        SecureArgs(broker,
                                   GetParam().wrongCa ? broker.OtherCaFile() : broker.CaFile(),
                                   GetParam().password, simulator.Port()));
    // A bridge that went on retrying would still run after these 10 s and leave the result empty,
    // which the assertion reports with the log so far.
    const auto code = bridge.WaitForExit(ChildProcess::Duration{10000});
    ASSERT_TRUE(code) << "still running: " << bridge.Errors();
    EXPECT_EQ(*code, 1);
    EXPECT_NE(bridge.Errors().find(GetParam().message), std::string::npos) << bridge.Errors();
    // The error has to name the broker's address too, so that the reader of the log knows which
    // connection was refused.
    EXPECT_NE(bridge.Errors().find("127.0.0.1:" + std::to_string(broker.SecurePort())),
              std::string::npos)
        << bridge.Errors();
}

// Each case has one thing wrong: the first keeps the right CA, so TLS succeeds and the login is
// refused; the second keeps the right password but fails in the TLS handshake, before the password
// is sent.
INSTANTIATE_TEST_SUITE_P(Cases, MqttBrokerRefusal,
                         ::testing::Values(Refusal{"WrongPassword", false, "wrong horse",
                                                   "not authorised"},
                                           Refusal{"WrongCa", true, MosquittoBroker::Password,
                                                   "certificate verify failed"}),
                         [](const auto& test) { return std::string(test.param.name); });

// How many times the text is in the log.
std::size_t Count(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

struct PublicationRefusal {
    const char* name;
    // The broker's limits, given the topic ID of the module whose every topic is let through.
    std::function<MosquittoBroker::Limits(const std::string& allowedId)> limits;
    std::string told; // on exactly one line, however many publications it refuses
    // Counted at the end of the session: at least this many of the kind, or exactly as many.
    std::string kind;
    std::uint64_t count;
    bool exactly;
};

// The count of a kind in the totals the bridge tells at the end of its session.
std::optional<std::uint64_t> RefusedInTotals(const std::string& log, const std::string& kind) {
    const std::string heading = "the broker refused, in that session: ";
    const auto start = log.find(heading);
    if (start == std::string::npos)
        return std::nullopt;
    const std::string totals = log.substr(start, log.find('\n', start) - start);
    const auto at = totals.find(kind + " ");
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoull(totals.substr(at + kind.size() + 1));
}

void PrintTo(const PublicationRefusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class MqttPublicationRefusal : public ::testing::TestWithParam<PublicationRefusal> {};

// Refused publications are acknowledged with MQTT 5's reason: the bridge names the topic and the
// reason once per kind of topic, counts the others for the end of the session, and what the
// broker takes still goes through.
TEST_P(MqttPublicationRefusal, IsToldOncePerKindOfTopic) {
    SimulatorProcess simulator(2, {"--quiet"});
    const std::uint16_t refused = simulator.Ports()[0];
    const std::uint16_t allowed = simulator.Ports()[1];
    MosquittoBroker broker(GetParam().limits("127_0_0_1_" + std::to_string(allowed)));
    MqttProbe probe(broker.Port());
    probe.Subscribe("#");
    const auto bridge = StartBridge(broker, {"--every", "0.2", "--ha-discovery",
                                             ModuleArgument(refused), ModuleArgument(allowed)});
    for (const auto port : {refused, allowed})
        EXPECT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("online")))
            << port << bridge->Errors();
    EXPECT_TRUE(bridge->WaitForErrors(GetParam().told, std::chrono::seconds(10)))
        << bridge->Errors();
    // A few more ticks, each refused again where the refusal is of a state.
    for (int tick = 0; tick < 3; ++tick) {
        probe.Clear();
        ASSERT_TRUE(probe.WaitFor(TopicOf(allowed, "temperature"))) << bridge->Errors();
    }
    bridge->Signal(SIGTERM);
    ASSERT_EQ(bridge->WaitForExit(ChildProcess::Duration{5000}), 0) << bridge->Errors();
    const std::string log = bridge->Errors();
    EXPECT_EQ(Count(log, GetParam().told), 1u) << log;
    const auto counted = RefusedInTotals(log, GetParam().kind);
    ASSERT_TRUE(counted) << log;
    if (GetParam().exactly)
        EXPECT_EQ(*counted, GetParam().count) << log;
    else
        EXPECT_GE(*counted, GetParam().count) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MqttPublicationRefusal,
    ::testing::Values(
        // Four configs for each of the two modules, two for the bridge's own device.
        PublicationRefusal{"DiscoveryOutsideTheAcl",
                           [](const std::string&) {
                               return MosquittoBroker::Limits{
                                   "topic read #\ntopic readwrite quenlo/#\n"};
                           },
                           ": Not authorized (0x87); other refused Home Assistant discovery config "
                           "topics are counted",
                           "Home Assistant discovery config", 10, true},
        PublicationRefusal{"ConfigsOverTheSizeLimit",
                           [](const std::string&) {
                               return MosquittoBroker::Limits{"", 300};
                           },
                           "; other refused Home Assistant discovery config topics are counted",
                           "Home Assistant discovery config", 8, true}, // empty switch configs fit
        // Told in the broker's acknowledgement of the connection: the library refuses to send.
        PublicationRefusal{"ConfigsOverTheLargestPacket",
                           [](const std::string&) {
                               return MosquittoBroker::Limits{"", 0, 300};
                           },
                           "more than the largest packet the broker takes; other refused Home "
                           "Assistant discovery config topics are counted",
                           "Home Assistant discovery config", 8, true},
        PublicationRefusal{
            "ATemperatureOutsideTheAcl",
            [](const std::string& allowedId) {
                return MosquittoBroker::Limits{
                    "topic read #\ntopic readwrite homeassistant/#\n"
                    "topic readwrite quenlo/bridge/#\ntopic readwrite quenlo/+/status\n"
                    "topic readwrite quenlo/+/out4\ntopic readwrite quenlo/+/error\n"
                    "topic readwrite quenlo/" +
                    allowedId + "/temperature\n"};
            },
            ": Not authorized (0x87); other refused temperature topics are counted", "temperature",
            3, false}), // once a tick
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
