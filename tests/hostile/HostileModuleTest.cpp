// Modules that misbehave on purpose: the client ends each case in its own failure text, keeps its
// memory to what a line may hold, and never crashes.
#include "ByteText.h"
#include "ProcessFigures.h"
#include "Raises.h"
#include "ScriptedModule.h"
#include "StreamingModule.h"
#include "TIdTCPClient.h"
#include "TcpErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string ClosedGracefully = Windows1252("La connexion s'est terminée proprement.");
const std::string LineTooLong = Windows1252("Longueur de ligne maximum dépassée.");
const std::string ResetByModule =
    Windows1252("Erreur de socket # 10054\r\nConnexion réinitialisée par l'homologue (peer).");

constexpr int ReadTimeoutMs = 5000;

void AimAt(TIdTCPClient& client, std::uint16_t port) {
    client.Host = "127.0.0.1";
    client.Port = port;
    client.ReadTimeout = ReadTimeoutMs;
}

TEST(HostileModule, EndlessLineFailsOnceTheLimitIsPassedAndIsReadNoFurther) {
    constexpr std::uint64_t HundredMiB = 100ull << 20;
    // What the client may hold: one line at its limit and one receive on top of it.
    constexpr std::uint64_t AllowedGrowthKiB = 4 * 1024;

    StreamingModule module('A', HundredMiB);
    TIdTCPClient client;
    AimAt(client, module.Port());
    const std::uint64_t peakBefore = MemoryKiB("self", "VmHWM");

    client.Connect(300);
    EXPECT_TRUE(Raises<ETcpMaxLineLengthExceeded>([&] { client.ReadLn(); }, LineTooLong));
    const std::size_t buffered = client.InputBufferSize();
    EXPECT_GT(buffered, 16384u);
    // Every later read fails the same way from what is buffered, without receiving more.
    EXPECT_TRUE(Raises<ETcpMaxLineLengthExceeded>([&] { client.ReadLn(); }, LineTooLong));
    EXPECT_EQ(client.InputBufferSize(), buffered);
    EXPECT_TRUE(client.Connected());

    EXPECT_LT(module.Sent(), HundredMiB); // held up by the client no longer reading
    EXPECT_LT(MemoryKiB("self", "VmHWM") - peakBefore, AllowedGrowthKiB);
}

TEST(HostileModule, RandomBytesComeBackLineByLineExactly) {
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> segmentSize(1, 4096);
    std::string stream;
    std::vector<std::string> segments;
    while (stream.size() < 256 * 1024) {
        std::string segment(segmentSize(random), '\0');
        for (char& c : segment)
            c = static_cast<char>(byte(random));
        stream += segment;
        segments.push_back(std::move(segment));
    }
    segments.push_back("tail without LF");
    stream += segments.back();

    ScriptedModule module;
    module.SendSegments(segments, ScriptedModule::Duration{0}).Close();
    module.Start();
    TIdTCPClient client;
    AimAt(client, module.Port());
    client.Connect(300);

    std::size_t start = 0;
    for (std::size_t lf = stream.find('\n'); lf != std::string::npos;
         lf = stream.find('\n', start)) {
        std::string expected = stream.substr(start, lf - start);
        if (!expected.empty() && expected.back() == '\r')
            expected.pop_back();
        const std::string line = client.ReadLn();
        ASSERT_EQ(line, expected) << "line at byte " << start << ": " << ByteText(line);
        start = lf + 1;
    }
    // The module's close after a partial line: an empty text, the rest kept, then the close.
    EXPECT_EQ(client.ReadLn(), "");
    EXPECT_EQ(client.InputBufferSize(), stream.size() - start);
    EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.ReadLn(); }, ClosedGracefully));
    EXPECT_TRUE(module.Done());
}

struct ResetCase {
    const char* name;
    std::string sent;               // before the reset
    std::vector<std::string> lines; // read before the reset is noticed
    bool partialLineLeft;           // what the read after the reset gives
};

class ModuleReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ModuleReset, FailsWithTheResetThenFindsTheConnectionOver) {
    ScriptedModule module;
    module.Send(GetParam().sent).Reset();
    TIdTCPClient client;
    AimAt(client, module.Port());
    int disconnections = 0;
    client.OnDisconnected = [&] { ++disconnections; };
    // Connected before the module acts: a reset that beat the end of Connect would fail Connect.
    client.Connect(300);
    module.Start();
    ASSERT_TRUE(module.Done()); // the reset has been sent after every byte

    for (const std::string& line : GetParam().lines)
        EXPECT_EQ(client.ReadLn(), line);
    EXPECT_TRUE(Raises<ETcpSocketError>([&] { client.ReadLn(); }, ResetByModule));
    EXPECT_TRUE(client.Connected());
    if (GetParam().partialLineLeft)
        EXPECT_EQ(client.ReadLn(), "");
    else
        EXPECT_TRUE(Raises<ETcpConnClosedGracefully>([&] { client.ReadLn(); }, ClosedGracefully));
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(disconnections, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleReset,
    ::testing::Values(ResetCase{"MidLine", "21.5\r\npart of a li", {"21.5"}, true},
                      ResetCase{"RightAfterTheGreeting", "Module pret\r\n", {"Module pret"}, false},
                      ResetCase{"BeforeAnyByte", "", {}, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
