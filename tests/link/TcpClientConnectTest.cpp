/*
 * Checks how TIdTCPClient opens and closes a connection, and which events and errors each way of
 * ending it produces. A test first scripts the module, then starts it and connects, since the
 * script must be complete before the client arrives. OnConnected runs inside Connect, so whatever
 * its handler throws comes out of Connect. The events list shows whether OnDisconnected fired: it
 * does for Disconnect and for a close found while reading, but not for a failed attempt, a
 * throwing handler or destruction.
 */
#include "FullAcceptQueueListener.h"
#include "RefusingPort.h"
#include "TcpClientFixture.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The greeting is read by the handler, so it is already set when Connect returns. This needs the
// client to count as connected before OnConnected is called.
TEST_F(TcpClientTest, OnConnectedFiresInsideConnectAndReadsTheGreeting) {
    module.Greet("Bonjour\r\n");
    std::string greeting;
    client.OnConnected = [&] {
        EXPECT_TRUE(client.Connected());
        greeting = client.ReadLn();
    };
    StartAndConnect();
    EXPECT_EQ(greeting, "Bonjour");
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(events.empty());
}

class ConnectHost : public TcpClientTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConnectHost, ReachesTheModuleOnLoopback) {
    client.Host = GetParam();
    StartAndConnect();
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(module.WaitConnections(1));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ConnectHost,
                         ::testing::Values("localhost", "LOCALHOST", "LocalHost", "127.0.0.1",
                                           "$7F.0.0.1", "0x7f.000.0.+1", "  127.0.0.01"));

// Adding 65536 (0x10000) leaves the low 16 bits alone: port 5000 would become 70536, and 70536
// modulo 65536 is 5000 again.
TEST_F(TcpClientTest, PortUsesItsLow16Bits) {
    client.Port = module.Port() + 65536;
    StartAndConnect();
    EXPECT_TRUE(client.Connected());
}

// The greeting is left unread until after the refused Connect. Reading it then proves that the
// first connection and its pending bytes were kept.
TEST_F(TcpClientTest, ConnectWhileOpenFailsAndChangesNothing) {
    module.Greet("hello\n");
    StartAndConnect();
    ASSERT_TRUE(module.Done());
    EXPECT_TRUE(Raises<ETcpAlreadyConnected>([&] { client.Connect(300); }, AlreadyConnected));
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.ReadLn(), "hello");
    EXPECT_EQ(module.ConnectionCount(), 1u);
}

TEST_F(TcpClientTest, RefusedConnectionLeavesTheClientClosed) {
    RefusingPort refusing;
    client.Port = refusing.Port();
    bool connected = false;
    client.OnConnected = [&] { connected = true; };
    EXPECT_TRUE(
        Raises<ETcpSocketError>([&] { client.Connect(300); },
                                Windows1252("Erreur de socket # 10061\r\nConnexion refusée.")));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(events.empty());
    // After a failed attempt Write reports a closed connection, whereas after Disconnect it raises
    // ETcpNotConnected.
    EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.Write("x"); }, ClosedGracefully));
}

TEST_F(TcpClientTest, UnknownHostFailsWithHostNotFound) {
    client.Host = "no-such-host.invalid";
    EXPECT_TRUE(Raises<ETcpSocketError>(
        [&] { client.Connect(300); }, Windows1252("Erreur de socket # 11001\r\nHôte non trouvé.")));
    EXPECT_FALSE(client.Connected());
}

TEST_F(TcpClientTest, ConnectTimesOutThenTheNextAttemptStartsAfresh) {
    FullAcceptQueueListener full;
    client.Port = full.Port();
    const auto start = Clock::now();
    EXPECT_TRUE(Raises<ETcpConnectTimeout>([&] { client.Connect(300); }, ConnectTimeout));
    const auto elapsed = Clock::now() - start;
    // The lower bound sits 10 ms under the 300 ms asked for, so slight timer differences do not
    // fail the test.
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 3s) << "bounded by the time-out, not by the system's minutes of retries";
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.Write("x"); }, ClosedGracefully));

    // The same client object is used again, so anything left over from the timed-out attempt would
    // show here.
    client.Port = module.Port();
    StartAndConnect();
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(events.empty());
}

// A type of the test's own, so the error leaving Connect can be told from any the client raises
// itself.
class HandlerFailure : public Exception {
public:
    using Exception::Exception;
};

TEST_F(TcpClientTest, FailingOnConnectedHandlerClosesWithoutEventAndRaisesItsError) {
    module.ExpectClose();
    client.OnConnected = [] { throw HandlerFailure("greeting refused"); };
    module.Start();
    EXPECT_TRUE(Raises<HandlerFailure>([&] { client.Connect(300); }, "greeting refused"));
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(module.Done());
    EXPECT_EQ(module.Received(), "");
}

// Here the handler's read finds the connection closed, so OnDisconnected fires before the error
// leaves Connect. A handler that throws for its own reasons causes no event.
TEST_F(TcpClientTest, ModuleClosingBeforeTheGreetingFailsConnectAfterOnDisconnected) {
    module.Close();
    client.OnConnected = [this] { client.ReadLn(); };
    module.Start();
    EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.Connect(300); }, ClosedGracefully));
    EXPECT_EQ(events, std::vector<std::string>{"OnDisconnected"});
    EXPECT_FALSE(client.Connected());
}

enum class Before { NeverConnected, Open, ClosedByModule };

class DisconnectFrom : public TcpClientTest, public ::testing::WithParamInterface<Before> {};

TEST_P(DisconnectFrom, AlwaysFiresOnDisconnectedAndLeavesNoConnection) {
    if (GetParam() == Before::Open) {
        module.ExpectClose();
        StartAndConnect();
    } else if (GetParam() == Before::ClosedByModule) {
        module.Close();
        StartAndConnect();
        // The read is what notices the module's close, and it fires OnDisconnected itself.
        // Clearing the list leaves just the event of the Disconnect under test; otherwise two
        // would be found.
        EXPECT_THROW(client.ReadLn(), ETcpConnClosedGracefully);
        events.clear();
    }
    client.Disconnect();
    EXPECT_EQ(events, std::vector<std::string>{"OnDisconnected"});
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(Raises<ETcpNotConnected>([&] { client.Write("x"); }, NotConnected));
    if (GetParam() == Before::Open) {
        EXPECT_TRUE(module.Done()); // the module saw a normal close with no byte before it
        EXPECT_EQ(module.Received(), "");
    }
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Before.
// The names are indexed by the enum's value and must keep its order.
void PrintTo(Before before, std::ostream* out) {
    const char* names[] = {"NeverConnected", "Open", "ClosedByModule"};
    *out << names[static_cast<int>(before)];
}

INSTANTIATE_TEST_SUITE_P(States, DisconnectFrom,
                         ::testing::Values(Before::NeverConnected, Before::Open,
                                           Before::ClosedByModule));

// Uses a client of its own because the fixture's lives until the test is over. The module must see
// the close as soon as reset destroys it.
TEST_F(TcpClientTest, DestroyingTheClientClosesWithoutTheEvent) {
    module.ExpectClose();
    auto doomed = std::make_unique<TIdTCPClient>();
    doomed->Host = "127.0.0.1";
    doomed->Port = module.Port();
    doomed->OnDisconnected = [this] { events.push_back("OnDisconnected"); };
    module.Start();
    doomed->Connect(300);
    doomed.reset();
    EXPECT_TRUE(module.Done());
    EXPECT_TRUE(events.empty());
}

} // namespace
