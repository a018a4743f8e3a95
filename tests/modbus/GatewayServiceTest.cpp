// The gateway as a service: what it tells systemd (Type=notify), and a stop within 2 s, exit 0,
// in every state it can be in.
#include "Eventually.h"
#include "FixedModule.h"
#include "FullAcceptQueueListener.h"
#include "GatewayProcess.h"
#include "ModbusClient.h"
#include "ServiceManagerSocket.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// PDU for function 04, start address 0, one register. It is built from hex because a plain literal
// turned into std::string would end at its first zero byte.
const std::string ReadTemperature = Bytes("0400000001");

// Ready once its ports listen (a read is answered by then), reloading and ready again around a
// SIGHUP, stopping when told to stop.
TEST(GatewayService, TellsTheServiceManagerWhenReadyReloadingAndStopping) {
    FixedModule module("1.00");
    // The leading @ is systemd's notation for an abstract socket, which leaves no file behind. The
    // pid keeps test processes that run side by side on separate names.
    ServiceManagerSocket manager("@quenlo-modbus-test-" + std::to_string(getpid()));
    GatewayProcess gateway({"--every", "0.2", Loopback(module.Port())}, manager.Environment());
    EXPECT_EQ(manager.Receive(), "READY=1") << gateway.Process().Errors();
    RawClient client(gateway.Port());
    client.Send(Frame(1, 1, ReadTemperature));
    EXPECT_TRUE(client.ReadFrame());
    gateway.Process().Signal(SIGHUP);
    EXPECT_EQ(manager.Receive(), "RELOADING=1") << gateway.Process().Errors();
    EXPECT_EQ(manager.Receive(), "READY=1") << gateway.Process().Errors();
    gateway.Process().Signal(SIGTERM);
    EXPECT_EQ(manager.Receive(), "STOPPING=1") << gateway.Process().Errors();
    EXPECT_EQ(gateway.Process().WaitForExit(2000ms), 0) << gateway.Process().Errors();
}

// What the peers of one state hold while the gateway is told to stop.
struct Peers {
    // Owned here so the peers outlive the helper that makes them. The test declares its Peers
    // before the gateway, so they are still in place when the gateway is destroyed.
    std::unique_ptr<FixedModule> module;
    std::unique_ptr<FullAcceptQueueListener> hole;
    std::vector<std::unique_ptr<RawClient>> clients;
};

struct StopState {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int signal;
    std::vector<std::string> options;
    // Sets the peers up before the gateway starts; returns the module's address.
    std::function<std::string(Peers&)> modules;
    // Brings the running gateway into the state.
    std::function<void(GatewayProcess&, Peers&)> enter;
};

std::string AnsweringModule(Peers& peers) {
    peers.module = std::make_unique<FixedModule>("1.00");
    return Loopback(peers.module->Port());
}

// Muted before the gateway starts, whereas AWriteWaiting mutes a module that has already answered.
std::string SilentModule(Peers& peers) {
    peers.module = std::make_unique<FixedModule>("1.00");
    peers.module->SetMute(true);
    return Loopback(peers.module->Port());
}

std::string ModuleBehindAFullAcceptQueue(Peers& peers) {
    peers.hole = std::make_unique<FullAcceptQueueListener>();
    return Loopback(peers.hole->Port());
}

// Leaves the peers empty. A connect to a port without a listener is refused at once, while one to
// a full accept queue stays pending.
std::string NothingListening(Peers&) {
    return Loopback(FreePort());
}

// Opens a client and repeats the read until the module's 1.00 comes back: function 04, two data
// bytes, 0x0064 = 100 hundredths. Each try uses transaction 1, so an answer that arrives late
// still matches. The client stays at the back of peers.clients, where the states built on this one
// pick it up.
void Answered(GatewayProcess& gateway, Peers& peers) {
    peers.clients.push_back(std::make_unique<RawClient>(gateway.Port()));
    ASSERT_TRUE(Eventually([&] {
        peers.clients.back()->Send(Frame(1, 1, ReadTemperature));
        const auto frame = peers.clients.back()->ReadFrame();
        return frame && Hex(*frame) == Hex(Frame(1, 1, Bytes("04020064")));
    }));
}

void Idle(GatewayProcess&, Peers&) {}

void HalfAFrameReceived(GatewayProcess& gateway, Peers& peers) {
    Answered(gateway, peers);
    // The whole request is 12 bytes, a 7-byte header and a 5-byte PDU. The first 5 end between the
    // two length bytes, so the frame's size is still unknown to the gateway.
    peers.clients.back()->Send(Frame(2, 1, ReadTemperature).substr(0, 5));
}

// A client that sends and never reads: its answers fill the socket, the gateway stops reading it.
void AClientThatDoesNotRead(GatewayProcess& gateway, Peers& peers) {
    Answered(gateway, peers);
    std::string many;
    // 20000 requests of 12 bytes make 240,000 bytes. Each asks for four registers, so a normal
    // answer takes 7 + 2 + 8 = 17 bytes, 340,000 in all.
    for (int i = 0; i < 20000; ++i)
        many += Frame(static_cast<std::uint16_t>(i), 1, Bytes("0400000004"));
    peers.clients.back()->Send(many);
}

void ManyClients(GatewayProcess& gateway, Peers& peers) {
    for (int i = 0; i < 200; ++i)
        peers.clients.push_back(std::make_unique<RawClient>(gateway.Port()));
    // A finished connect only shows that the kernel took the connection. The answer to this 201st
    // client shows the gateway itself is serving.
    Answered(gateway, peers);
}

void AWriteWaiting(GatewayProcess& gateway, Peers& peers) {
    Answered(gateway, peers);
    // Muted only after the first answer, so the write goes to a module the gateway already knows.
    // The wait below makes sure the switch has reached the module, and is unconfirmed, before the
    // stop signal.
    peers.module->SetMute(true);
    peers.clients.back()->Send(Frame(3, 1, Bytes("050000ff00")));
    ASSERT_TRUE(Eventually([&] { return peers.module->Switches() == 1; }));
}

void RightAfterAReload(GatewayProcess& gateway, Peers& peers) {
    Answered(gateway, peers);
    // Does not wait for the reload to finish, so the stop signal may arrive in the middle of it.
    gateway.Process().Signal(SIGHUP);
}

const std::vector<std::string> Quick{"--every", "0.2"};
// Needed for AWriteWaiting: without --commands a write is refused with exception 1 and never
// reaches the module.
const std::vector<std::string> Commands{"--every", "0.2", "--commands", "--switch-gap", "0"};

const StopState StopStates[] = {
    {"Idle", SIGTERM, Quick, AnsweringModule, Idle},
    {"ServingAClient", SIGTERM, Quick, AnsweringModule, Answered},
    {"ServingAClientToldBySigint", SIGINT, Quick, AnsweringModule, Answered},
    {"AModuleThatNeverAnswers", SIGTERM, Quick, SilentModule, Idle},
    {"AModuleConnectPendingOnAFullAcceptQueue", SIGTERM, Quick, ModuleBehindAFullAcceptQueue, Idle},
    {"AModuleRefusingEveryConnect", SIGTERM, Quick, NothingListening, Idle},
    {"HalfAFrameReceived", SIGTERM, Quick, AnsweringModule, HalfAFrameReceived},
    {"AClientThatDoesNotReadItsAnswers", SIGTERM, Quick, AnsweringModule, AClientThatDoesNotRead},
    {"TwoHundredClientsConnected", SIGTERM, Quick, AnsweringModule, ManyClients},
    {"AWriteWaitingForASilentModule", SIGTERM, Commands, AnsweringModule, AWriteWaiting},
    {"RightAfterAReload", SIGTERM, Quick, AnsweringModule, RightAfterAReload},
};

class GatewayStop : public ::testing::TestWithParam<StopState> {};

TEST_P(GatewayStop, EndsWithinTwoSecondsWithExitZero) {
    const StopState& state = GetParam();
    Peers peers;
    std::vector<std::string> args = state.options;
    args.push_back(state.modules(peers));
    GatewayProcess gateway(args);
    state.enter(gateway, peers);
    // An ASSERT inside `enter` returns only from that helper, so the test has to stop here itself
    // if the state was not reached.
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    gateway.Process().Signal(state.signal);
    EXPECT_EQ(gateway.Process().WaitForExit(2000ms), 0) << gateway.Process().Errors();
}

INSTANTIATE_TEST_SUITE_P(States, GatewayStop, ::testing::ValuesIn(StopStates),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
