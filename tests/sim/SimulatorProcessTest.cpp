// The simulator as a real process, spoken to through plain sockets on loopback.
#include "SimulatorProcess.h"
#include "LoopbackClient.h"
#include "TemperatureReply.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// The line end is included because ReadLine returns it with the text.
const std::string Greeting = "Module Quenlo LM335 pret\r\n";

// The text is captured by value, since the returned function outlives the argument, often a
// temporary made from a literal.
std::function<bool(const std::string&)> Containing(const std::string& text) {
    return [text](const std::string& line) { return line.find(text) != std::string::npos; };
}

// Gives each test a simulator of its own, so output state and log lines do not leak between tests.
// AwaitHandled is the means to cut input into pieces for certain: without it, two sends could
// reach the simulator in a single read.
class SimulatorProcessTest : public testing::Test {
protected:
    // Returns once the simulator has handled every byte sent to it before the call: its one
    // thread serves the connections in the order their bytes arrive, so a whole exchange on a
    // connection of its own ends after them.
    void AwaitHandled() {
        // The probe connects on first use and is then kept, so its greeting is read just once.
        if (!probe_) {
            probe_.emplace(simulator.Port());
            EXPECT_EQ(probe_->ReadLine(), Greeting);
        }
        // A query, so the probe leaves the output as it was. The reply may say 0 or 1 depending on
        // the test, hence the check of its start only.
        probe_->Send("OUT4=?\0"s);
        EXPECT_TRUE(probe_->ReadLine().starts_with("OUT4=")) << "probe";
    }

    // Declared before probe_ and so destroyed after it: the probe goes away while the simulator
    // still exists.
    SimulatorProcess simulator;

private:
    std::optional<LoopbackClient> probe_;
};

// Each piece is read by the simulator on its own before the next one is sent.
TEST_F(SimulatorProcessTest, GathersRequestsWhateverTheSegments) {
    LoopbackClient client(simulator.Port());
    EXPECT_EQ(client.ReadLine(), Greeting);

    // The appended NUL is sent as a piece of its own too, and only that seventh piece completes
    // the request.
    for (const char byte : "OUT4=1"s + '\0') {
        client.Send(std::string(1, byte));
        AwaitHandled();
    }
    EXPECT_EQ(client.ReadLine(), "OUT4=1\r\n");

    client.Send("Tem");
    AwaitHandled();
    client.Send("p=?");
    AwaitHandled();
    client.Send("\0"s);
    const std::string temperature = client.ReadLine();
    ASSERT_TRUE(temperature.ends_with("\r\n"));
    // The line end is cut off first, as IsTemperatureReply accepts the bare number only.
    EXPECT_TRUE(IsTemperatureReply(temperature.substr(0, temperature.size() - 2))) << temperature;

    // Two requests in one send get two replies in order; the second shows that the first had
    // already taken effect.
    client.Send("OUT4=0\0OUT4=?\0"s);
    EXPECT_EQ(client.ReadLine(), "OUT4=0\r\n");
    EXPECT_EQ(client.ReadLine(), "OUT4=0\r\n");

    client.Send("x=\x01\xE9\0"s);
    EXPECT_EQ(client.ReadLine(), "Erreur : requete inconnue \"x=\\x01\xE9\"\r\n");
    // The log escapes what it quotes, so the reply is escaped a second time: the backslash in its
    // \x01 is doubled, its quotes gain backslashes, and the raw 0xE9 and line end become \xE9 and
    // \x0D\x0A.
    EXPECT_TRUE(simulator.Process().WaitForOutputLine(
        Containing(R"("x=\x01\xE9" -> "Erreur : requete inconnue \"x=\\x01\xE9\"\x0D\x0A")"), 2s));
}

TEST_F(SimulatorProcessTest, ARequestWithoutNulThenCloseIsDroppedAndServingGoesOn) {
    {
        LoopbackClient client(simulator.Port());
        EXPECT_EQ(client.ReadLine(), Greeting);
        // No NUL is sent, and the client is destroyed at the end of the block with the request
        // still unfinished.
        client.Send("OUT4=1");
    }
    EXPECT_TRUE(
        simulator.Process().WaitForOutputLine(Containing("disconnected by the client"), 2s));
    // Meaningful only after the wait above: once the disconnection is logged, the simulator is
    // done with that connection and a late entry for the request is not to be expected.
    EXPECT_EQ(simulator.Process().Output().find("\"OUT4=1\""), std::string::npos);

    LoopbackClient next(simulator.Port());
    EXPECT_EQ(next.ReadLine(), Greeting);
    next.Send("OUT4=?\0"s);
    // An output of 0 confirms that the unfinished OUT4=1 was not carried out.
    EXPECT_EQ(next.ReadLine(), "OUT4=0\r\n");
}

TEST_F(SimulatorProcessTest, ARequestPastTheBoundClosesOnlyThatConnection) {
    LoopbackClient bystander(simulator.Port());
    EXPECT_EQ(bystander.ReadLine(), Greeting);

    LoopbackClient longest(simulator.Port());
    EXPECT_EQ(longest.ReadLine(), Greeting);
    // Exactly 65536 bytes before the NUL, the longest request allowed. It is answered as unknown
    // with all its letters quoted, which makes 65536 + 30 bytes with the line end.
    longest.Send(std::string(64 * 1024, 'a') + '\0');
    EXPECT_EQ(longest.ReadLine().size(), 64 * 1024 + "Erreur : requete inconnue \"\"\r\n"s.size());

    LoopbackClient tooLong(simulator.Port());
    EXPECT_EQ(tooLong.ReadLine(), Greeting);
    // One byte more and no NUL: the connection must close without any reply.
    tooLong.Send(std::string(64 * 1024 + 1, 'a'));
    EXPECT_EQ(tooLong.ReadUntilClosed(), "");
    EXPECT_TRUE(simulator.Process().WaitForOutputLine(
        Containing("closed: request past 65536 bytes without NUL"), 2s));

    // The bystander connected before the oversized request, so this shows that an existing
    // connection survives it.
    bystander.Send("OUT4=?\0"s);
    EXPECT_EQ(bystander.ReadLine(), "OUT4=0\r\n");
}

TEST_F(SimulatorProcessTest, ServesSeveralClientsAtOnceEachWithItsOwnPartialRequest) {
    constexpr int Count = 5;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < Count; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(simulator.Port()));
        EXPECT_EQ(clients.back()->ReadLine(), Greeting);
    }
    // All clients send their first half before any sends the second, so five unfinished requests
    // exist at the same time. Mixed buffers would show up as wrong replies.
    for (auto& client : clients) {
        client->Send("OUT4");
    }
    for (auto& client : clients) {
        client->Send("=?");
    }
    // One probe exchange is enough for all the clients, as it comes after the last of their bytes.
    // Only then does an empty read prove that nothing was answered early.
    AwaitHandled();
    for (auto& client : clients) {
        EXPECT_EQ(client->ReadArrived(), "");
    }
    // Finishing in reverse order shows that a reply goes to the connection that completed its
    // request, not to the one that came first.
    for (int i = Count - 1; i >= 0; --i) {
        clients[i]->Send("\0"s);
        EXPECT_EQ(clients[i]->ReadLine(), "OUT4=0\r\n");
    }
}

TEST(SimulatorHalfClose, AClientThatStopsSendingStillGetsEverythingItIsOwed) {
    // Small delayed pieces stretch the output: the 26 bytes of the greeting alone take 9 pieces.
    // The end of sending can thus arrive while most of the output is still owed.
    SimulatorProcess simulator({"--segment", "3", "--segment-delay", "5"});
    LoopbackClient client(simulator.Port());
    client.Send("OUT4=1\0OUT4=?\0"s);
    client.ShutdownSending();
    EXPECT_EQ(client.ReadUntilClosed(), Greeting + "OUT4=1\r\nOUT4=1\r\n");
    EXPECT_TRUE(
        simulator.Process().WaitForOutputLine(Containing("disconnected by the client"), 2s));
}

// Reads count temperatures over a new connection and returns the raw lines, so that two sensors
// can be compared reading by reading.
std::vector<std::string> Temperatures(std::uint16_t port, int count) {
    LoopbackClient client(port);
    EXPECT_EQ(client.ReadLine(), Greeting);
    std::vector<std::string> readings;
    for (int i = 0; i < count; ++i) {
        client.Send("Temp=?\0"s);
        readings.push_back(client.ReadLine());
    }
    return readings;
}

TEST(SimulatorModules, EachModuleHasItsOwnPortOutputAndSensorSeededInTurn) {
    SimulatorProcess modules(3, {});
    const std::vector<std::uint16_t> ports = modules.Ports();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_NE(ports[0], ports[1]);
    EXPECT_NE(ports[1], ports[2]);

    LoopbackClient first(ports[0]);
    EXPECT_EQ(first.ReadLine(), Greeting);
    // Only the first module's output is switched on; the others must still report 0, which a
    // shared state would not give.
    first.Send("OUT4=1\0"s);
    EXPECT_EQ(first.ReadLine(), "OUT4=1\r\n");
    for (const std::uint16_t port : {ports[1], ports[2]}) {
        LoopbackClient other(port);
        EXPECT_EQ(other.ReadLine(), Greeting);
        other.Send("OUT4=?\0"s);
        EXPECT_EQ(other.ReadLine(), "OUT4=0\r\n");
    }

    // Module 1 of seed 1 reads as module 0 of seed 2, and unlike module 0 of seed 1.
    SimulatorProcess seededTwo({"--seed", "2"});
    // No temperature was asked of these modules before, so the lists compared start at each
    // sensor's first reading. An extra Temp=? above would shift one of them.
    const auto secondModule = Temperatures(ports[1], 30);
    EXPECT_EQ(secondModule, Temperatures(seededTwo.Port(), 30));
    EXPECT_NE(secondModule, Temperatures(ports[0], 30));
}

TEST(SimulatorModules, QuietKeepsOnlyTheListeningReadyAndStoppingLines) {
    SimulatorProcess modules(2, {"--quiet"});
    {
        // A full exchange on the second module gives the simulator a connection, a request and a
        // disconnection that it would otherwise log.
        LoopbackClient client(modules.Ports()[1]);
        EXPECT_EQ(client.ReadLine(), Greeting);
        client.Send("OUT4=?\0"s);
        EXPECT_EQ(client.ReadLine(), "OUT4=0\r\n");
    }
    modules.Process().Signal(SIGTERM);
    // The exit is awaited first because the whole output is compared exactly, including the final
    // stopping line.
    EXPECT_EQ(modules.Process().WaitForExit(3s), 0);
    EXPECT_EQ(modules.Process().Output(),
              "listening on 127.0.0.1:" + std::to_string(modules.Ports()[0]) +
                  "\nlistening on 127.0.0.1:" + std::to_string(modules.Ports()[1]) +
                  "\nready\nstopping\n");
}

TEST(SimulatorStop, EndsWithExitCodeZeroOnSigtermAndSigint) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        // A new simulator for each signal, as the first one has ended by the time SIGINT is tried.
        SimulatorProcess simulator;
        LoopbackClient client(simulator.Port());
        EXPECT_EQ(client.ReadLine(), Greeting);
        simulator.Process().Signal(signalNumber);
        EXPECT_EQ(simulator.Process().WaitForExit(3s), 0);
        // The client was still connected when the signal came; it must see its connection close
        // with no further bytes.
        EXPECT_EQ(client.ReadUntilClosed(), "");
        EXPECT_NE(simulator.Process().Output().find("stopping\n"), std::string::npos);
    }
}

TEST(SimulatorStart, BadArgumentsGiveAUsageLineAndExitCodeTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                                  {"--bogus"},
                                                                  {"--segment-delay", "5"},
                                                                  {"--modules", "0"},
                                                                  {"--modules", "10001"}}) {
        // ChildProcess is used directly, because SimulatorProcess would throw when no ready line
        // comes.
        ChildProcess simulator(SimulatorProgram(), args);
        EXPECT_EQ(simulator.WaitForExit(3s), 2);
        // The newline before usage shows that another line, the reason, comes first. Standard
        // output must stay empty.
        EXPECT_NE(simulator.Errors().find("\nusage: quenlo-module-sim "), std::string::npos)
            << simulator.Errors();
        EXPECT_EQ(simulator.Output(), "");
    }
}

TEST(SimulatorStart, HelpListsTheOptionsAndExitsZero) {
    ChildProcess simulator(SimulatorProgram(), {"--help"});
    EXPECT_EQ(simulator.WaitForExit(3s), 0);
    for (const char* option : {"--reset-instead", "--modules N", "--quiet"}) {
        EXPECT_NE(simulator.Output().find(option), std::string::npos) << option;
    }
}

TEST(SimulatorStart, ABusyPortIsReportedWithExitCodeOne) {
    SimulatorProcess first;
    // The first simulator still holds the port the system gave it, so the conflict is certain
    // without a fixed port number.
    ChildProcess second(SimulatorProgram(), {"--port", std::to_string(first.Port())});
    EXPECT_EQ(second.WaitForExit(3s), 1);
    EXPECT_NE(second.Errors().find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())),
              std::string::npos)
        << second.Errors();
}

} // namespace
