// The clients' side of the real gateway: pipelined requests, a thousand clients, hostile ones
// beside a live one, who may connect, the listen ports and their units across a reload, the stop.
#include "Eventually.h"
#include "FixedModule.h"
#include "GatewayProcess.h"
#include "ModbusClient.h"
#include "SimulatorProcess.h"
#include "TargetsFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

using namespace std::chrono_literals;
using Words = std::vector<std::uint16_t>;

namespace {

bool Fresh(std::uint16_t port, int unit) {
    LibModbusClient client(port, unit);
    return HasFreshSample(client);
}

// The answer to FC04 register 0, or nothing.
std::optional<std::string> TemperatureAnswer(RawClient& client, std::uint16_t transaction,
                                             std::uint8_t unit = 1) {
    client.Send(Frame(transaction, unit, Bytes("0400000001")));
    return client.ReadFrame();
}

class GatewayClients : public ::testing::Test {
protected:
    void SetUp() override { StartGateway(); }
    void StartGateway() {
        gateway_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--every", "0.2", "--idle-timeout", "1", "--commands",
                                     "--switch-gap", "0", Loopback(module_.Port())});
        ASSERT_TRUE(Eventually([&] { return Fresh(gateway_->Port(), 1); }));
    }
    FixedModule module_{"12.34"};
    std::unique_ptr<GatewayProcess> gateway_;
};

// Sent in one go, answered in the order sent, each with its transaction id and unit; a write
// among them holds the reads behind it until the module confirmed it.
TEST_F(GatewayClients, PipelinedRequestsAreAnsweredInOrder) {
    RawClient client(gateway_->Port());
    std::string batch;
    for (std::uint16_t i = 0; i < 40; ++i) {
        const std::string pdu = i == 10 ? Bytes("0500"
                                                "00ff00")
                                        : Bytes("0400000001");
        batch += Frame(static_cast<std::uint16_t>(0x100 + i), i % 2 == 0 ? 1 : 255, pdu);
    }
    client.Send(batch);
    for (std::uint16_t i = 0; i < 40; ++i) {
        const auto frame = client.ReadFrame();
        ASSERT_TRUE(frame) << i;
        const std::string expected = i == 10 ? Bytes("0500"
                                                     "00ff00")
                                             : Bytes("0402"
                                                     "04d2"); // 12.34
        EXPECT_EQ(Hex(*frame),
                  Hex(Frame(static_cast<std::uint16_t>(0x100 + i), i % 2 == 0 ? 1 : 255, expected)))
            << i;
    }
    EXPECT_TRUE(module_.Out4());
}

TEST_F(GatewayClients, AThousandClientsAtOnceAreEachAnswered) {
    // The gateway started again with the soft descriptor limit of 1,024 that a shell or a unit
    // without LimitNOFILE= gives, so that its 1,100 clients go past it; the test holds as many
    // sockets itself.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit soft = limit;
    soft.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &soft);
    StartGateway();
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 2100u);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 1100; ++i)
        clients.push_back(std::make_unique<RawClient>(gateway_->Port()));
    for (std::size_t i = 0; i < clients.size(); ++i)
        clients[i]->Send(Frame(static_cast<std::uint16_t>(i), 1, Bytes("0400000001")));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto frame = clients[i]->ReadFrame();
        ASSERT_TRUE(frame) << i;
        EXPECT_EQ(Hex(*frame), Hex(Frame(static_cast<std::uint16_t>(i), 1, Bytes("040204d2"))));
    }
}

// While the gateway does not accept (stopped), 128 clients still complete their connections in
// its listen queue, and each is answered once it goes on.
TEST_F(GatewayClients, ListenQueueHoldsAHundredAndTwentyEightClients) {
    gateway_->Process().Signal(SIGSTOP);
    struct GoesOn {
        ChildProcess& gateway;
        ~GoesOn() { gateway.Signal(SIGCONT); } // also when an assertion leaves early
    } goesOn{gateway_->Process()};
    std::vector<FileDescriptor> clients;
    for (int i = 0; i < 128; ++i) {
        FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(gateway_->Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int started =
            connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(started == 0 || errno == EINPROGRESS) << i;
        pollfd writable{fd.get(), POLLOUT, 0};
        int error = -1;
        socklen_t length = sizeof error;
        ASSERT_EQ(poll(&writable, 1, 2000), 1) << "connection " << i << " did not complete";
        getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        ASSERT_EQ(error, 0) << i;
        clients.push_back(std::move(fd));
    }
    gateway_->Process().Signal(SIGCONT);
    const std::string request = Frame(1, 1, Bytes("0400000001"));
    const std::string answer = Frame(1, 1, Bytes("040204d2"));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ASSERT_EQ(send(clients[i].get(), request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        std::string got;
        for (const auto until = std::chrono::steady_clock::now() + 5s;
             got.size() < answer.size() && std::chrono::steady_clock::now() < until;) {
            pollfd readable{clients[i].get(), POLLIN, 0};
            char buffer[64];
            if (poll(&readable, 1, 100) == 1) {
                const ssize_t n = recv(clients[i].get(), buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        EXPECT_EQ(Hex(got), Hex(answer)) << i;
    }
}

// Each hostile client is closed (a bad header at once, a dribble at the idle time-out) while a
// live client beside it is answered throughout.
TEST_F(GatewayClients, HostileClientsAreClosedWhileALiveOneIsAnswered) {
    RawClient live(gateway_->Port());
    std::uint16_t transaction = 0;
    const auto liveAnswered = [&] {
        const auto frame = TemperatureAnswer(live, ++transaction);
        return frame && Hex(*frame) == Hex(Frame(transaction, 1, Bytes("040204d2")));
    };
    const std::pair<const char*, std::string> badHeaders[] = {
        {"protocol id 1", Bytes("0001"
                                "0001"
                                "0006"
                                "01"
                                "0400000001")},
        {"length 0", Bytes("0001"
                           "0000"
                           "0000"
                           "01")},
        {"length 1", Bytes("0001"
                           "0000"
                           "0001"
                           "01")},
        {"length 255", Bytes("0001"
                             "0000"
                             "00ff"
                             "01")},
        {"64 KB of garbage", std::string(65536, '\xA5')},
    };
    for (const auto& [what, bytes] : badHeaders) {
        RawClient hostile(gateway_->Port());
        hostile.Send(bytes);
        EXPECT_TRUE(hostile.ClosedWithin(2s)) << what;
        EXPECT_TRUE(liveAnswered()) << what;
    }
    // One byte of a request at a time, never a whole one before the idle time-out (1 s).
    RawClient dribbler(gateway_->Port());
    const std::string request = Frame(1, 1, Bytes("0400000001"));
    bool closed = false;
    for (std::size_t i = 0; i < request.size() && !closed; ++i) {
        dribbler.Send(request.substr(i, 1));
        EXPECT_TRUE(liveAnswered()) << i;
        closed = dribbler.ClosedWithin(250ms);
    }
    EXPECT_TRUE(closed || dribbler.ClosedWithin(2s)) << "a dribble is held past the idle time-out";
    EXPECT_TRUE(liveAnswered());
    EXPECT_TRUE(Eventually([&] {
        return gateway_->Process().Errors().find("a protocol id other than 0") != std::string::npos;
    })) << gateway_->Process().Errors();
}

TEST_F(GatewayClients, AnIdleConnectionIsClosedAfterTheIdleTimeout) {
    RawClient idle(gateway_->Port());
    EXPECT_TRUE(TemperatureAnswer(idle, 1));
    EXPECT_TRUE(idle.ClosedWithin(4s));
}

// Whatever state it is in (clients connected, a write waiting for a silent module), it stops
// within 2 s of SIGTERM with exit code 0.
TEST_F(GatewayClients, StopsWithinTwoSecondsWithAWriteWaiting) {
    module_.SetMute(true);
    RawClient writer(gateway_->Port());
    writer.Send(Frame(1, 1,
                      Bytes("0500"
                            "00ff00")));
    RawClient reader(gateway_->Port());
    EXPECT_TRUE(TemperatureAnswer(reader, 1));
    ASSERT_TRUE(Eventually([&] { return module_.Switches() == 1; }));
    gateway_->Process().Signal(SIGTERM);
    EXPECT_EQ(gateway_->Process().WaitForExit(2000ms), 0);
}

TEST(GatewayAdmission, OnlyTheAllowedAddressesGetIn) {
    FixedModule module("1.00");
    GatewayProcess gateway({"--every", "0.2", "--allow", "127.0.0.2/32", "--allow", "127.0.1.0/24",
                            Loopback(module.Port())});
    ASSERT_TRUE(Eventually([&] {
        RawClient allowed(gateway.Port(), "127.0.0.2");
        const auto frame = TemperatureAnswer(allowed, 1);
        return frame && Hex(*frame) == Hex(Frame(1, 1, Bytes("04020064")));
    }));
    RawClient ranged(gateway.Port(), "127.0.1.9");
    EXPECT_TRUE(TemperatureAnswer(ranged, 2));
    RawClient refused(gateway.Port(), "127.0.0.1");
    refused.Send(Frame(3, 1, Bytes("0400000001")));
    EXPECT_TRUE(refused.ClosedWithin(2s));
    EXPECT_TRUE(Eventually([&] {
        return gateway.Process().Errors().find("a client at 127.0.0.1 is not in --allow") !=
               std::string::npos;
    })) << gateway.Process().Errors();
}

// One address holds all but a sixteenth of --max-clients: another address still gets in.
TEST(GatewayAdmission, OneAddressHoldsItsShareAndAnotherStillGetsIn) {
    FixedModule module("1.00");
    GatewayProcess gateway({"--every", "0.2", "--max-clients", "32", Loopback(module.Port())});
    std::vector<std::unique_ptr<RawClient>> greedy;
    for (int i = 0; i < 30; ++i) {
        greedy.push_back(std::make_unique<RawClient>(gateway.Port(), "127.0.0.1"));
        ASSERT_TRUE(TemperatureAnswer(*greedy.back(), 1)) << i;
    }
    RawClient beyond(gateway.Port(), "127.0.0.1");
    beyond.Send(Frame(1, 1, Bytes("0400000001")));
    EXPECT_TRUE(beyond.ClosedWithin(2s));
    RawClient other(gateway.Port(), "127.0.0.5");
    EXPECT_TRUE(TemperatureAnswer(other, 2));
    greedy.pop_back();
    EXPECT_TRUE(Eventually([&] {
        RawClient again(gateway.Port(), "127.0.0.1");
        return TemperatureAnswer(again, 3).has_value();
    }));
}

// A site of more than 247 modules: the first 247 on the gateway's port, the rest on another;
// each unit reaches its own module.
TEST(GatewayPorts, MoreThan247ModulesAreServedOnSeveralPorts) {
    SimulatorProcess modules(250, {"--quiet"});
    const std::uint16_t second = FreePort();
    std::string text;
    for (int i = 0; i < 250; ++i) {
        const std::string unit = i < 247 ? std::to_string(i + 1)
                                         : std::to_string(i - 246) + "@" + std::to_string(second);
        text +=
            "m" + std::to_string(i) + " = " + Loopback(modules.Ports()[i]) + " unit=" + unit + "\n";
    }
    TemporaryTargets targets(text);
    GatewayProcess gateway({"--every", "0.5", "--targets", targets.Path()});
    EXPECT_EQ(gateway.MapLines().size(), 250u);
    const auto& lines = gateway.MapLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        Loopback(second) + " unit 3: m249 = " + Loopback(modules.Ports()[249])),
              lines.end());
    LibModbusClient first(gateway.Port(), 247);
    EXPECT_TRUE(Eventually([&] { return Fresh(gateway.Port(), 247); }))
        << testing::PrintToString(first.InputRegisters(4, 6)) << gateway.Process().Errors();
    LibModbusClient last(second, 3);
    EXPECT_TRUE(Eventually([&] { return Fresh(second, 3); }))
        << testing::PrintToString(last.InputRegisters(4, 6)) << gateway.Process().Errors();
    LibModbusClient none(second, 4);
    EXPECT_EQ(none.InputRegisters(0, 1), LibModbusClient::Words(0x0A));
}

// SIGHUP: units follow the file; a module that stays keeps its samples; a new port opens and
// the map is printed again. A file that would not do changes nothing.
TEST(GatewayReload, UnitsAndPortsFollowTheTargetsFile) {
    FixedModule a("1.00");
    FixedModule b("2.00");
    FixedModule c("3.00");
    TemporaryTargets targets("a = " + Loopback(a.Port()) + " unit=1\nb = " + Loopback(b.Port()) +
                             " unit=2\n");
    GatewayProcess gateway({"--every", "0.2", "--targets", targets.Path()});
    ASSERT_TRUE(Eventually([&] { return Fresh(gateway.Port(), 1) && Fresh(gateway.Port(), 2); }));
    LibModbusClient before(gateway.Port(), 2);
    const auto samples = before.InputRegisters(9, 1);

    const std::uint16_t extra = FreePort();
    targets.Write("b = " + Loopback(b.Port()) + " unit=3\nc = " + Loopback(c.Port()) + " unit=1@" +
                  std::to_string(extra) + "\n");
    gateway.Process().Signal(SIGHUP);
    auto map = gateway.WaitForMap();
    std::sort(map.begin(), map.end());
    std::vector<std::string> expected{
        Loopback(gateway.Port()) + " units 3, 0, 1, 255: b = " + Loopback(b.Port()),
        Loopback(extra) + " units 0, 1, 255: c = " + Loopback(c.Port())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(map, expected);
    LibModbusClient moved(gateway.Port(), 3);
    const auto kept = moved.InputRegisters(8, 2);
    ASSERT_TRUE(std::holds_alternative<Words>(kept));
    EXPECT_GE(std::get<Words>(kept)[1], std::get<Words>(samples)[0]) << "b kept its samples";
    EXPECT_EQ(moved.InputRegisters(0, 1), LibModbusClient::Words(Words{200}));
    LibModbusClient gone(gateway.Port(), 2);
    EXPECT_EQ(gone.InputRegisters(0, 1), LibModbusClient::Words(0x0A));
    EXPECT_TRUE(Eventually([&] { return Fresh(extra, 1); }));

    targets.Write("b = " + Loopback(b.Port()) + " unit=3\nc = " + Loopback(c.Port()) + " unit=3\n");
    gateway.Process().Signal(SIGHUP);
    EXPECT_TRUE(Eventually([&] {
        return gateway.Process().Errors().find("share unit 3") != std::string::npos;
    })) << gateway.Process().Errors();
    EXPECT_EQ(moved.InputRegisters(0, 1), LibModbusClient::Words(Words{200}));
}

// The units are the file's, never the lines' positions: a line inserted above the others and a
// comment renumber nothing, and a client connected across the reload reads the same modules.
TEST(GatewayReload, ALineInsertedAboveRenumbersNoUnit) {
    FixedModule a("1.00");
    FixedModule b("2.00");
    FixedModule c("3.00");
    const std::string kept =
        "a = " + Loopback(a.Port()) + " unit=5\nb = " + Loopback(b.Port()) + " unit=9\n";
    TemporaryTargets targets(kept);
    GatewayProcess gateway({"--every", "0.2", "--targets", targets.Path()});
    ASSERT_TRUE(Eventually([&] { return Fresh(gateway.Port(), 5) && Fresh(gateway.Port(), 9); }));
    LibModbusClient across(gateway.Port(), 5);
    EXPECT_EQ(across.InputRegisters(0, 1), LibModbusClient::Words(Words{100}));

    targets.Write("# the new boiler\nc = " + Loopback(c.Port()) + " unit=1\n" + kept);
    gateway.Process().Signal(SIGHUP);
    auto map = gateway.WaitForMap();
    std::sort(map.begin(), map.end());
    std::vector<std::string> expected{
        Loopback(gateway.Port()) + " unit 1: c = " + Loopback(c.Port()),
        Loopback(gateway.Port()) + " unit 5: a = " + Loopback(a.Port()),
        Loopback(gateway.Port()) + " unit 9: b = " + Loopback(b.Port())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(map, expected);
    EXPECT_EQ(across.InputRegisters(0, 1), LibModbusClient::Words(Words{100}));
    across.SetUnit(9);
    EXPECT_EQ(across.InputRegisters(0, 1), LibModbusClient::Words(Words{200}));
    EXPECT_TRUE(Eventually([&] { return Fresh(gateway.Port(), 1); }));
    LibModbusClient added(gateway.Port(), 1);
    EXPECT_EQ(added.InputRegisters(0, 1), LibModbusClient::Words(Words{300}));
}

// A file caught while it is written is read again on the gateway's timer: the reads go on
// being answered meanwhile, and a file that stays cut changes nothing.
TEST(GatewayReload, AFileCaughtWhileWrittenIsWaitedForWithoutStoppingTheReads) {
    FixedModule a("1.00");
    FixedModule b("2.00");
    TemporaryTargets targets("a = " + Loopback(a.Port()) + " unit=1\n");
    GatewayProcess gateway({"--every", "0.2", "--targets", targets.Path()});
    ASSERT_TRUE(Eventually([&] { return Fresh(gateway.Port(), 1); }));

    targets.Write("a = " + Loopback(a.Port()) + " unit=1\nb = 127.0");
    gateway.Process().Signal(SIGHUP);
    const auto said = [&](const std::string& text) {
        return gateway.Process().Errors().find(text) != std::string::npos;
    };
    ASSERT_TRUE(Eventually([&] { return said("read again for up to 2000 ms"); }))
        << gateway.Process().Errors();
    LibModbusClient client(gateway.Port(), 1);
    EXPECT_EQ(client.InputRegisters(0, 1), LibModbusClient::Words(Words{100}));
    EXPECT_FALSE(said("still so after")) << "the read waited for the file";
    ASSERT_TRUE(Eventually([&] {
        return said("still so after 2000 ms: the modules stay as they were");
    })) << gateway.Process().Errors();
    LibModbusClient cut(gateway.Port(), 2);
    EXPECT_EQ(cut.InputRegisters(0, 1), LibModbusClient::Words(0x0A));

    targets.Write("a = " + Loopback(a.Port()) + " unit=1\nb = " + Loopback(b.Port()) + " unit=2\n");
    gateway.Process().Signal(SIGHUP);
    EXPECT_TRUE(Eventually([&] { return Fresh(gateway.Port(), 2); })) << gateway.Process().Errors();
}

} // namespace
