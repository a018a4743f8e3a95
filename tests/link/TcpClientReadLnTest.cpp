/*
 * Checks how a client cuts received bytes into lines, and what a read does when a line is too
 * long, late or cut off by the other end. Each test writes the module's script first, then
 * StartAndConnect runs it and connects, and the reads follow. The verdict rests on the returned
 * text or exception, on InputBufferSize for bytes still held, and on Connected and the recorded
 * events for the state of the connection.
 */
#include "TcpClientFixture.h"

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct LinesCase {
    const char* name;
    std::vector<std::string> segments; // as the module sends them
    std::vector<std::string> lines;    // as ReadLn returns them
};

void PrintTo(const LinesCase& lines, std::ostream* out) {
    *out << lines.name;
}

class ReadLnLines : public TcpClientTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(ReadLnLines, ReturnsEachLineWithoutItsEnding) {
    module.SendSegments(GetParam().segments);
    StartAndConnect();
    for (const std::string& line : GetParam().lines)
        EXPECT_EQ(ByteText(client.ReadLn()), ByteText(line));
    // An empty buffer shows that the whole ending was taken along with the line; a CR or LF left
    // over would end up in the next line.
    EXPECT_EQ(client.InputBufferSize(), 0u);
    EXPECT_TRUE(module.Done());
}

// Just the one CR right before the LF goes: "abc\r\r\n" gives "abc\r", and the CR in "a\rb\n"
// stays. In the NUL case the literal is split after \0 because "\01" would be read as one octal
// escape, and the s suffix keeps the NUL from ending the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLnLines,
    ::testing::Values(LinesCase{"CrLf", {"abc\r\n"}, {"abc"}}, LinesCase{"Lf", {"abc\n"}, {"abc"}},
                      LinesCase{"OnlyOneCrDropped", {"abc\r\r\n"}, {"abc\r"}},
                      LinesCase{"LoneLf", {"\n"}, {""}}, LinesCase{"LoneCrLf", {"\r\n"}, {""}},
                      LinesCase{"CrInsideKept", {"a\rb\n"}, {"a\rb"}},
                      LinesCase{"NulAndHighBytesKept",
                                {"2\0"
                                 "1\xB0\n"s},
                                {"2\0"
                                 "1\xB0"s}},
                      LinesCase{"SplitAcrossSegments", {"ab", "c\r", "\n"}, {"abc"}},
                      LinesCase{"LfAloneInLastSegment", {"abc", "\n"}, {"abc"}},
                      LinesCase{"TwoLinesInOneSegment", {"one\ntwo\r\n"}, {"one", "two"}},
                      LinesCase{"SecondLineSpansSegments", {"one\ntw", "o\n"}, {"one", "two"}}));

struct LimitCase {
    const char* name;
    std::string bytes;
    std::size_t lineLength; // of the line returned; 0: the read fails
};

void PrintTo(const LimitCase& limit, std::ostream* out) {
    *out << limit.name;
}

class ReadLnLimit : public TcpClientTest, public ::testing::WithParamInterface<LimitCase> {};

// More than 16384 bytes before the LF (a CR included) or buffered without one fail, and the
// bytes stay, so the next read fails the same way.
TEST_P(ReadLnLimit, LongestLineIs16384Bytes) {
    module.Send(GetParam().bytes);
    StartAndConnect();
    client.ReadTimeout = 300;
    if (GetParam().lineLength > 0) {
        EXPECT_EQ(client.ReadLn().size(), GetParam().lineLength);
        return;
    }
    EXPECT_TRUE(Raises<ETcpMaxLineLengthExceeded>([&] { client.ReadLn(); }, LineTooLong));
    const std::size_t kept = client.InputBufferSize();
    // A lower bound is all that holds here: how far past 16384 the buffer has grown depends on how
    // TCP delivered the bytes.
    EXPECT_GT(kept, 16384u);
    EXPECT_TRUE(Raises<ETcpMaxLineLengthExceeded>([&] { client.ReadLn(); }, LineTooLong));
    EXPECT_EQ(client.InputBufferSize(), kept);
    EXPECT_TRUE(client.Connected());
}

// The limit counts the CR, though ReadLn drops it: 16383 x and a CR are 16384 bytes and pass,
// while 16384 x and a CR are 16385 and fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLnLimit,
    ::testing::Values(LimitCase{"Lf16384", std::string(16384, 'x') + "\n", 16384},
                      LimitCase{"CrLf16383", std::string(16383, 'x') + "\r\n", 16383},
                      LimitCase{"CrLf16384", std::string(16384, 'x') + "\r\n", 0},
                      LimitCase{"Lf16385", std::string(16385, 'x') + "\n", 0},
                      LimitCase{"NoLf16385", std::string(16385, 'x'), 0}));

TEST_F(TcpClientTest, BytesUpToTheLimitWithoutLfWaitForMore) {
    module.Send(std::string(16384, 'x')).StaySilent(std::chrono::milliseconds(1000));
    StartAndConnect();
    client.ReadTimeout = 300;
    EXPECT_TRUE(Raises<ETcpReadTimeout>([&] { client.ReadLn(); }, ReadTimeoutMessage));
    EXPECT_EQ(client.InputBufferSize(), 16384u);
}

// The time-out bounds the whole line: a module that drips bytes more often than the time-out
// must not keep the reader waiting for longer.
TEST_F(TcpClientTest, ReadTimeoutBoundsTheWholeLineOfADrippingModule) {
    // Twenty segments 60 ms apart last 1200 ms. A time-out that started anew with each byte would
    // not run out between two of them, and the read would outlast the 900 ms allowed below.
    module.Greet("hello\n").SendSegments(std::vector<std::string>(20, "x"),
                                         std::chrono::milliseconds(60));
    StartAndConnect();
    client.ReadTimeout = 300;
    EXPECT_EQ(client.ReadLn(), "hello");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Raises<ETcpReadTimeout>([&] { client.ReadLn(); }, ReadTimeoutMessage));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(900)); // the drip lasts 1200 ms
    EXPECT_TRUE(client.Connected());
}

TEST_F(TcpClientTest, ReadTimeoutBoundsASilentModule) {
    module.Greet("hello\n").StaySilent(std::chrono::milliseconds(2000));
    StartAndConnect();
    client.ReadTimeout = 100;
    EXPECT_EQ(client.ReadLn(), "hello");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Raises<ETcpReadTimeout>([&] { client.ReadLn(); }, ReadTimeoutMessage));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(client.Connected());
}

TEST_F(TcpClientTest, ModuleCloseFiresOnDisconnectedBeforeTheReadFails) {
    module.Greet("hello\n").Close();
    // Replaces the fixture's handler to record whether the client already counts as closed when
    // the event fires. The exception's text goes into the same list, so the comparison also proves
    // the order.
    client.OnDisconnected = [this] {
        events.push_back(client.Connected() ? "OnDisconnected while open" : "OnDisconnected");
    };
    StartAndConnect();
    EXPECT_EQ(client.ReadLn(), "hello");
    try {
        client.ReadLn();
        events.push_back("returned");
    } catch (const ETcpConnClosedGracefully& error) {
        events.push_back(error.what());
    }
    EXPECT_EQ(events, (std::vector<std::string>{"OnDisconnected", ClosedGracefully}));
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.ReadLn(); }, ClosedGracefully));
}

TEST_F(TcpClientTest, ModuleCloseAfterPartOfALineReturnsEmptyTextAndKeepsThePart) {
    module.Send("abc").Close();
    StartAndConnect();
    // The unfinished line is not an error yet: this read returns "", the same as for an empty
    // line, and the three bytes stay in the buffer. The next read throws.
    EXPECT_EQ(client.ReadLn(), "");
    EXPECT_EQ(events, std::vector<std::string>{"OnDisconnected"});
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.InputBufferSize(), 3u);
    EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.ReadLn(); }, ClosedGracefully));
}

TEST_F(TcpClientTest, ModuleCloseBetweenExchangesIsFoundByTheNextRead) {
    module.Greet("hello\n").Close();
    StartAndConnect();
    EXPECT_EQ(client.ReadLn(), "hello");
    ASSERT_TRUE(module.Done());
    // Writing raises nothing here: TCP still takes bytes after the other end has closed, so it
    // falls to the read to find the close.
    client.Write("Temp=?\0"s);
    EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.ReadLn(); }, ClosedGracefully));
    EXPECT_EQ(events, std::vector<std::string>{"OnDisconnected"});
}

TEST_F(TcpClientTest, ResetByTheModuleFailsTheReadAndLeavesTheSocketOpen) {
    // The module resets after it has received the request, so the write succeeds and the read
    // meets the reset. 10054 is the Winsock number for it.
    module.Greet("hello\n").Expect("Temp=?\0"s).Reset();
    StartAndConnect();
    EXPECT_EQ(client.ReadLn(), "hello");
    client.Write("Temp=?\0"s);
    EXPECT_TRUE(Raises<ETcpSocketError>(
        [&] { client.ReadLn(); },
        Windows1252(
            "Erreur de socket # 10054\r\nConnexion réinitialisée par l'homologue (peer).")));
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(module.Done());
}

TEST_F(TcpClientTest, ConnectEmptiesTheInputBuffer) {
    module.Send("abc").Close().NextConnection().Greet("fresh\n");
    StartAndConnect();
    EXPECT_EQ(client.ReadLn(), "");
    EXPECT_EQ(client.InputBufferSize(), 3u);
    // Connects again without Disconnect, since the module's close has already closed the client.
    // Had the "abc" stayed, the next line would read "abcfresh".
    client.Connect(300);
    EXPECT_EQ(client.InputBufferSize(), 0u);
    EXPECT_EQ(client.ReadLn(), "fresh");
}

// However the connection ended, a line already complete in the buffer is still returned.
TEST_F(TcpClientTest, CompleteBufferedLineIsReturnedWithoutTheSocket) {
    module.Send("one\ntwo\nthree\n");
    StartAndConnect();
    EXPECT_EQ(client.ReadLn(), "one");
    client.Disconnect();
    EXPECT_EQ(client.ReadLn(), "two");
    EXPECT_EQ(client.ReadLn(), "three");
    // With the buffer empty the socket counts again; after the client's own Disconnect the error
    // is NotConnected, not the ClosedGracefully that follows a close by the module.
    EXPECT_TRUE(Raises<ETcpNotConnected>([&] { client.ReadLn(); }, NotConnected));
}

} // namespace
