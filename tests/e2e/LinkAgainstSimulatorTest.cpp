// The client's module link against the simulated module running as its own process.
#include "CommandTransactions.h"
#include "ConnectionWorkflow.h"
#include "ModuleLink.h"
#include "OperatorTexts.h"
#include "SimulatorProcess.h"
#include "SocketErrors.h"
#include "TIdTCPClient.h"
#include "TcpErrors.h"
#include "TemperatureReply.h"
#include "WindowState.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::string_literals;

// Bounds every wait of the client, so a broken exchange fails the test instead of hanging it.
constexpr int SafetyReadTimeoutMs = 5000;
// For the cases where the timeout is the expected result: they wait it out in full, so it is kept
// short.
constexpr int ShortReadTimeoutMs = 300;

// Without its line ending, as ReadLn returns it.
const std::string Greeting = "Module Quenlo LM335 pret";
struct Connection {
    explicit Connection(const SimulatorProcess& simulator, int readTimeoutMs) {
        client.Host = "127.0.0.1";
        client.Port = simulator.Port();
        client.ReadTimeout = readTimeoutMs;
        // The callback holds this object's address, so a Connection has to stay where it was
        // built. It is set before Connect, so that no disconnection goes uncounted.
        client.OnDisconnected = [this] { ++disconnections; };
        client.Connect(300);
    }

    std::string Exchange(const std::string& request) {
        // The NUL ends the request on the wire. ReadLn then takes the next line that arrives,
        // whichever request it answers, which is what the extra line case below relies on.
        client.Write(request + '\0');
        return client.ReadLn();
    }

    TIdTCPClient client;
    int disconnections = 0;
};

// The message of the failure the call raises, or "no failure".
std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    // A call that unexpectedly succeeds gives this text, so the comparison fails with a readable
    // value.
    return "no failure";
}

TEST(LinkAgainstSimulator, GreetingTemperatureOutputAndFreeCommand) {
    SimulatorProcess simulator;
    Connection link(simulator, SafetyReadTimeoutMs);
    EXPECT_EQ(link.client.ReadLn(), Greeting);
    const std::string temperature = link.Exchange("Temp=?");
    EXPECT_TRUE(IsTemperatureReply(temperature)) << temperature;
    // Accepts 19 to 31 degrees, since the simulated temperature is not a fixed value.
    EXPECT_NEAR(std::stod(temperature), 25.0, 6.0);
    EXPECT_EQ(link.Exchange("OUT4=1"), "OUT4=1");
    EXPECT_EQ(link.Exchange("OUT4=0"), "OUT4=0");
    EXPECT_EQ(link.Exchange("commande=donnee"), "Erreur : requete inconnue \"commande=donnee\"");
    // Bytes above 0x7F must come back as they were sent, without any conversion between character
    // sets.
    EXPECT_EQ(link.Exchange("\xE9=\xB0"), "Erreur : requete inconnue \"\xE9=\xB0\"");
    link.client.Disconnect();
    // The client's own Disconnect raises the event too, and once.
    EXPECT_EQ(link.disconnections, 1);
}

struct FaultCase {
    const char* name;
    std::vector<std::string> simulatorArgs;
    int readTimeoutMs;
    // Runs against a fresh connection; returns what the test expects to compare.
    std::function<std::string(Connection&)> run;
    // Either a reply or the message of a failure: run gives both as a string, so one comparison
    // serves all cases.
    std::string expected;
    // The count once run has returned: 1 where the module closes in good order, 0 where the read
    // times out or the connection is reset.
    int disconnections;
};

TEST(LinkAgainstSimulator, EachFaultSwitchGivesThePromisedFailure) {
    // Reads the greeting before the case's own step, which would otherwise take it for its reply.
    // The step is captured by value because the returned function outlives this call.
    const auto greetingThen = [](std::function<std::string(Connection&)> next) {
        return [next](Connection& link) {
            EXPECT_EQ(link.client.ReadLn(), Greeting);
            return next(link);
        };
    };
    // The request is copied into the returned function for the same reason; the inner function can
    // use references, as FailureOf calls it at once.
    const auto failureOfExchange = [](const std::string& request) {
        return [request](Connection& link) { return FailureOf([&] { link.Exchange(request); }); };
    };
    const std::vector<FaultCase> cases{
        {"no greeting, the greeting read times out",
         {"--no-greeting"},
         ShortReadTimeoutMs,
         [](Connection& link) { return FailureOf([&] { link.client.ReadLn(); }); },
         ReadTimeoutMessage,
         0},
        {"close after greeting",
         {"--close-after-greeting"},
         SafetyReadTimeoutMs,
         greetingThen(failureOfExchange("Temp=?")),
         ClosedGracefully,
         1},
        {"silent",
         {"--silent"},
         ShortReadTimeoutMs,
         greetingThen(failureOfExchange("Temp=?")),
         ReadTimeoutMessage,
         0},
        {"segments make whole lines",
         {"--segment", "2", "--segment-delay", "10"},
         SafetyReadTimeoutMs,
         greetingThen([](Connection& link) { return link.Exchange("OUT4=1"); }),
         "OUT4=1",
         0},
        {"extra line shifts the next reply",
         {"--extra-line"},
         SafetyReadTimeoutMs,
         greetingThen([](Connection& link) {
             // The extra line follows this reply and waits in the connection.
             EXPECT_EQ(link.Exchange("OUT4=1"), "OUT4=1");
             // Reads the extra line left by the first request; the real reply, OUT4=0, is now the
             // one left waiting.
             EXPECT_EQ(link.Exchange("OUT4=0"), "ligne en trop");
             // So the third request gets the reply to the second. The client does not match
             // replies to requests, and a shift like this one lasts.
             return link.Exchange("OUT4=?");
         }),
         "OUT4=0",
         0},
        {"long reply, again on the next request",
         {"--long-reply"},
         SafetyReadTimeoutMs,
         greetingThen([](Connection& link) {
             // The failure leaves the connection open, so the next request is sent and fails in
             // the same way.
             EXPECT_EQ(FailureOf([&] { link.Exchange("OUT4=1"); }), LineTooLong);
             return FailureOf([&] { link.Exchange("OUT4=?"); });
         }),
         LineTooLong,
         0},
        {"NUL inside the reply",
         {"--nul-in-reply"},
         SafetyReadTimeoutMs,
         greetingThen([](Connection& link) { return link.Exchange("OUT4=1"); }),
         "OUT4=1\0suite"s,
         0},
        {"close instead of answering",
         {"--close-instead"},
         SafetyReadTimeoutMs,
         greetingThen(failureOfExchange("Temp=?")),
         ClosedGracefully,
         1},
        {"reset instead of answering",
         {"--reset-instead"},
         SafetyReadTimeoutMs,
         greetingThen(failureOfExchange("Temp=?")),
         SocketErrorMessage(WSAECONNRESET),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new process for each case, as the fault is chosen by its arguments and must not leak
        // into the next one.
        SimulatorProcess simulator(c.simulatorArgs);
        Connection link(simulator, c.readTimeoutMs);
        EXPECT_EQ(c.run(link), c.expected);
        EXPECT_EQ(link.disconnections, c.disconnections);
    }
}

TEST(LinkAgainstSimulator, ClosedAfterTheGreetingTheNextRequestIsRefusedWithoutSending) {
    SimulatorProcess simulator({"--close-after-greeting"});
    Connection link(simulator, SafetyReadTimeoutMs);
    EXPECT_EQ(link.client.ReadLn(), Greeting);
    EXPECT_EQ(FailureOf([&] { link.Exchange("OUT4=1"); }), ClosedGracefully);
    EXPECT_FALSE(link.client.Connected());
    // Write alone, with no read after it, so the failure can only come from the sending side.
    EXPECT_EQ(FailureOf([&] { link.client.Write("OUT4=0\0"s); }), ClosedGracefully);
}

// The operator's road through the workflows, with the window reduced to its state.
class OperatorRoad : public testing::Test {
protected:
    void Open(const std::vector<std::string>& simulatorArgs) {
        // Started first, because its port has to be known before the window's fields are filled
        // in.
        simulator = std::make_unique<SimulatorProcess>(simulatorArgs);
        window.inputs = {{InputField::Host, "127.0.0.1"},
                         {InputField::Port, std::to_string(simulator->Port())},
                         {InputField::CommandName, "commande"},
                         {InputField::CommandValue, "donnee"}};
        client.ReadTimeout = SafetyReadTimeoutMs;
        // A failure to connect is shown in the window's state, so the tests look there for the
        // outcome.
        connection.ConnectClick();
    }

    // The order of these members matters. The link is built on the window, and the three
    // references point into the link, so each follows what it needs. Destruction goes the other
    // way, so the simulator outlives the client connected to it.
    std::unique_ptr<SimulatorProcess> simulator;
    WindowState window;
    ModuleLink link{window};
    TIdTCPClient& client = link.Client();
    ConnectionWorkflow& connection = link.Connection();
    CommandTransactions& commands = link.Commands();
};

TEST_F(OperatorRoad, ConnectMeasureSwitchComposeAndDisconnect) {
    Open({});
    // Stops here if a box was shown, with its text. front() is evaluated only on failure, when
    // there is a box to read.
    ASSERT_TRUE(window.boxes.empty()) << window.boxes.front();
    EXPECT_EQ(window.journal.back(), ">>> Serveur r\xE9pond -> " + Greeting);
    EXPECT_TRUE(window.visible[ToggledButton::Disconnect]);
    EXPECT_TRUE(window.commandsEnabled);

    commands.ReadTemperatureClick();
    const std::string shown = window.fields[OutputField::Temperature];
    // Two literals, because in "\xB0C" the C would be taken as a third hexadecimal digit of the
    // escape.
    const std::string degrees = "\xB0"
                                "C";
    ASSERT_TRUE(shown.ends_with(degrees)) << shown;
    EXPECT_TRUE(IsTemperatureReply(shown.substr(0, shown.size() - degrees.size())));

    commands.Out4OnClick();
    EXPECT_EQ(window.journal.back(), ">>> Serveur r\xE9pond -> OUT4=1");
    commands.Out4OffClick();
    EXPECT_EQ(window.journal.back(), ">>> Serveur r\xE9pond -> OUT4=0");

    // Asks for the state through the free command: the output was switched off just above, so the
    // reply is OUT4=0.
    window.inputs[InputField::CommandName] = "OUT4";
    window.inputs[InputField::CommandValue] = "?";
    commands.SendCommandClick();
    EXPECT_EQ(window.fields[OutputField::CommandReply], "OUT4=0");

    connection.DisconnectClick();
    EXPECT_EQ(window.journal.back(), "- Client dit -> deconnect\xE9.");
    EXPECT_TRUE(window.visible[ToggledButton::Connect]);
    EXPECT_FALSE(window.commandsEnabled);
    EXPECT_TRUE(window.boxes.empty());
}

TEST_F(OperatorRoad, AModuleThatClosesInsteadOfAnsweringIsReportedAndDisconnects) {
    Open({"--close-instead"});
    commands.ReadTemperatureClick();
    EXPECT_EQ(window.journal.back(), "- Client dit : Erreur communication");
    // Exactly one box: the failure is reported to the operator once.
    EXPECT_EQ(window.boxes, std::vector<std::string>{ClosedGracefully});
    EXPECT_TRUE(window.visible[ToggledButton::Connect]);
    EXPECT_FALSE(window.visible[ToggledButton::Disconnect]);
    // A lost connection brings the Connect button back but leaves the commands enabled, unlike
    // DisconnectClick, which disables them in the test above.
    EXPECT_TRUE(window.commandsEnabled);
}

} // namespace
