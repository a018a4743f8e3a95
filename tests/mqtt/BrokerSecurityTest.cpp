// The bridge on the broker's TLS listener with a password: it works with the right CA and
// password, and ends with a clear message otherwise, instead of retrying for ever.
#include "BridgeRun.h"
#include "MqttProbe.h"
#include "RefusingPort.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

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

} // namespace
