/*
 * Checks that the bytes given to Write reach the module unchanged, and how Write fails when there
 * is no connection. The sending tests let the module's script compare what arrives. The failing
 * ones first lose the connection, or do without one, then check which error comes and what state
 * the client is left in.
 */
#include "RefusingPort.h"
#include "TcpClientFixture.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

TEST_F(TcpClientTest, WriteSendsExactlyTheGivenBytes) {
    module.Expect("Temp=?\0"s).Expect("=\0"s);
    StartAndConnect();
    client.Write("Temp=?\0"s);
    client.Write("");
    client.Write("=\0"s);
    EXPECT_TRUE(module.Done());
    EXPECT_EQ(module.Received(), "Temp=?\0=\0"s);
}

TEST_F(TcpClientTest, WriteHandsOverEveryByteOfALargeText) {
    // Four mebibytes are likely to need several sends. Because 7 and 256 share no factor, the
    // pattern runs through all 256 byte values before it repeats, so bytes out of place show.
    std::string large(4 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);
    module.Expect(large);
    StartAndConnect();
    client.Write(large);
    EXPECT_TRUE(module.Done());
}

TEST_F(TcpClientTest, EmptyWriteReturnsEvenWithoutConnection) {
    EXPECT_NO_THROW(client.Write(""));
}

enum class State { NeverConnected, Disconnected, ClosedByModule, FailedAttempt };

struct WithoutConnectionCase {
    State state;
    // A pointer, so the text is read when the test runs and not while the cases are registered,
    // when globals of other files may not be built yet.
    const std::string* message;
};

class WriteWithout : public TcpClientTest,
                     public ::testing::WithParamInterface<WithoutConnectionCase> {};

TEST_P(WriteWithout, OpenSocketFailsAndSendsNothing) {
    RefusingPort refusing;
    switch (GetParam().state) {
    case State::NeverConnected:
        break;
    case State::Disconnected:
        StartAndConnect();
        client.Disconnect();
        break;
    case State::ClosedByModule:
        module.Close();
        StartAndConnect();
        // The client learns of the close by reading; without this step the write below would still
        // find an open socket.
        EXPECT_THROW(client.ReadLn(), ETcpConnClosedGracefully);
        break;
    case State::FailedAttempt:
        client.Port = refusing.Port();
        EXPECT_THROW(client.Connect(300), ETcpSocketError);
        break;
    }
    EXPECT_TRUE(Raises<ETcpError>([&] { client.Write("Temp=?\0"s); }, *GetParam().message));
    EXPECT_EQ(module.Received(), "");
}

void PrintTo(const WithoutConnectionCase& withoutConnection, std::ostream* out) {
    // Indexed by the enumerator's value, so the order must match State.
    const char* names[] = {"NeverConnected", "Disconnected", "ClosedByModule", "FailedAttempt"};
    *out << names[static_cast<int>(withoutConnection.state)];
}

// A refused attempt leaves the message of a closed connection, not NotConnected, although no
// connection ever came about.
INSTANTIATE_TEST_SUITE_P(
    States, WriteWithout,
    ::testing::Values(WithoutConnectionCase{State::NeverConnected, &NotConnected},
                      WithoutConnectionCase{State::Disconnected, &NotConnected},
                      WithoutConnectionCase{State::ClosedByModule, &ClosedGracefully},
                      WithoutConnectionCase{State::FailedAttempt, &ClosedGracefully}));

enum class Gone { Closed, Reset };

class WriteToModuleThatHas : public TcpClientTest, public ::testing::WithParamInterface<Gone> {};

// Sending on a connection the module has left must fail with a socket error, never end the
// process with SIGPIPE; the closing errors leave the client closed, without the event.
TEST_P(WriteToModuleThatHas, FailsWithASocketErrorAndClosesTheSocket) {
    module.Expect("Temp=?\0"s); // the module leaves only once the connection is surely up
    if (GetParam() == Gone::Closed)
        module.Close();
    else
        module.Reset();
    StartAndConnect();
    client.Write("Temp=?\0"s);
    ASSERT_TRUE(module.Done());
    std::optional<int> failure;
    // The first sends after the module has left may still succeed, as the failure shows once its
    // reset has come back. Fifty tries with 10 ms between them give it about half a second.
    for (int attempt = 0; attempt < 50 && !failure; ++attempt) {
        try {
            client.Write("OUT4=1\0"s);
            std::this_thread::sleep_for(10ms);
        } catch (const ETcpSocketError& error) {
            failure = error.Number();
        }
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(*failure == 10053 || *failure == 10054 || *failure == 10058) << *failure;
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.Write("x"); }, ClosedGracefully));
}

void PrintTo(Gone gone, std::ostream* out) {
    *out << (gone == Gone::Closed ? "Closed" : "Reset");
}

INSTANTIATE_TEST_SUITE_P(Gone, WriteToModuleThatHas, ::testing::Values(Gone::Closed, Gone::Reset));

} // namespace
