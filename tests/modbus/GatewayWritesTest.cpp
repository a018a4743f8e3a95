// Writes against the real gateway and modules whose answers the test sets: refused without
// --commands, answered only once the module confirmed them, 04 for a relay that will not move,
// 06 for a write replaced or held past its budget by the switch gap, 0x0B for a module away.
#include "Eventually.h"
#include "FixedModule.h"
#include "GatewayProcess.h"
#include "ModbusClient.h"
#include "RefusingPort.h"
#include "TargetsFile.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using Words = std::vector<std::uint16_t>;
using BitList = std::vector<bool>;

namespace {

// A gateway that takes writes for the one module, with no switch gap to wait out.
std::vector<std::string> Commanding(const FixedModule& module) {
    return {"--every", "0.2", "--commands", "--switch-gap", "0", Loopback(module.Port())};
}

// Each write form, and the exception it gets for its address or value whatever the module.
struct WriteCase {
    const char* what;
    std::function<int(LibModbusClient&)> write;
    int expected;
};

const WriteCase writes[] = {
    {"FC05 coil 0 on", [](LibModbusClient& c) { return c.WriteCoil(0, 1); }, 0},
    {"FC06 register 1 = 0", [](LibModbusClient& c) { return c.WriteRegister(1, 0); }, 0},
    {"FC0F coil 0 = 1", [](LibModbusClient& c) { return c.WriteCoils(0, {1}); }, 0},
    {"FC10 register 1 = 0", [](LibModbusClient& c) { return c.WriteRegisters(1, {0}); }, 0},
    {"FC05 coil 1", [](LibModbusClient& c) { return c.WriteCoil(1, 1); }, 0x02},
    {"FC06 register 0", [](LibModbusClient& c) { return c.WriteRegister(0, 1); }, 0x02},
    {"FC06 register 5", [](LibModbusClient& c) { return c.WriteRegister(5, 1); }, 0x02},
    {"FC06 register 10", [](LibModbusClient& c) { return c.WriteRegister(10, 1); }, 0x02},
    {"FC06 register 1 = 2", [](LibModbusClient& c) { return c.WriteRegister(1, 2); }, 0x03},
    {"FC0F coils 0-1",
     [](LibModbusClient& c) {
         return c.WriteCoils(0, {1, 0});
     },
     0x02},
    {"FC10 registers 0-1",
     [](LibModbusClient& c) {
         return c.WriteRegisters(0, {0, 1});
     },
     0x02},
    {"FC10 register 1 = 256", [](LibModbusClient& c) { return c.WriteRegisters(1, {256}); }, 0x03},
};

TEST(GatewayWrites, WithoutCommandsEveryWriteGetsOneAndNothingReachesTheModule) {
    FixedModule module("20.00");
    GatewayProcess gateway({"--every", "0.2", Loopback(module.Port())});
    LibModbusClient client(gateway.Port(), 1);
    for (const auto& c : writes)
        EXPECT_EQ(c.write(client), 0x01) << c.what;
    EXPECT_EQ(module.Switches(), 0);
}

TEST(GatewayWrites, EachWriteIsAnsweredOnceTheModuleConfirmedIt) {
    FixedModule module("20.00");
    GatewayProcess gateway(Commanding(module));
    LibModbusClient client(gateway.Port(), 1);
    ASSERT_TRUE(Eventually([&] { return HasFreshSample(client); }));
    int switches = 0;
    for (const auto& c : writes) {
        EXPECT_EQ(c.write(client), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_EQ(module.Switches(), switches) << c.what << " reached the module";
            continue;
        }
        ++switches;
        // Verified at once, as Home Assistant's verify: does.
        const bool on = std::string(c.what).ends_with("on") || std::string(c.what).ends_with("= 1");
        EXPECT_EQ(module.Out4(), on) << c.what;
        EXPECT_EQ(client.Coils(0, 1), LibModbusClient::Bits(BitList{on})) << c.what;
        EXPECT_EQ(client.HoldingRegisters(1, 1),
                  LibModbusClient::Words(Words{static_cast<std::uint16_t>(on ? 1 : 0)}))
            << c.what;
    }
    EXPECT_EQ(module.Switches(), switches);
}

TEST(GatewayWrites, ARelayThatDoesNotMoveGetsFour) {
    FixedModule module("20.00");
    module.SetStuck(true);
    GatewayProcess gateway({"--every", "0.2", "--commands", Loopback(module.Port())});
    LibModbusClient client(gateway.Port(), 1);
    EXPECT_EQ(client.WriteCoil(0, 1), 0x04);
    EXPECT_EQ(module.Switches(), 1);
    ASSERT_TRUE(
        Eventually([&] { return client.Coils(0, 1) == LibModbusClient::Bits(BitList{false}); }));
}

// A switch answered with anything but the new state gets 04, the relay left as it was.
TEST(GatewayWrites, ASwitchAnsweredWithoutTheNewStateGetsFour) {
    const std::pair<const char*, std::string> replies[] = {
        {"the other state", "OUT4=0"},
        {"no state", "OUT4=?"},
        {"a temperature", "24.90"},
        {"an error word", "ERREUR"},
    };
    for (const auto& [what, reply] : replies) {
        FixedModule module("20.00");
        module.SetSwitchReply(reply);
        GatewayProcess gateway(Commanding(module));
        LibModbusClient client(gateway.Port(), 1);
        EXPECT_EQ(client.WriteCoil(0, 1), 0x04) << what;
        EXPECT_EQ(client.WriteRegister(1, 1), 0x04) << what;
        EXPECT_FALSE(module.Out4()) << what;
    }
}

TEST(GatewayWrites, AModuleAwayOrSilentGetsElevenWithinTheBudget) {
    RefusingPort refusing;
    FixedModule silent("20.00");
    silent.SetMute(true);
    TemporaryTargets targets(Loopback(refusing.Port()) + " unit=1\n" + Loopback(silent.Port()) +
                             " unit=2\n");
    GatewayProcess gateway(
        {"--every", "0.2", "--commands", "--read-timeout", "1500", "--targets", targets.Path()});
    for (const int unit : {1, 2}) {
        LibModbusClient client(gateway.Port(), unit);
        EXPECT_EQ(client.WriteCoil(0, 1), 0x0B) << unit;
    }
    // Held behind the greeting's unanswered OUT4=?, then dropped at its budget: a relay never
    // switches after its client was told it did not, even once the module answers again.
    silent.SetMute(false);
    LibModbusClient client(gateway.Port(), 2);
    ASSERT_TRUE(Eventually([&] { return HasFreshSample(client); }));
    EXPECT_EQ(silent.Switches(), 0);
}

// Three writes to one silent module from three clients: the first goes to the module, the second
// waits for it, the third replaces the second, which is answered 06 at once.
TEST(GatewayWrites, AWriteReplacedByANewerOneGetsSix) {
    FixedModule module("20.00");
    GatewayProcess gateway(Commanding(module));
    LibModbusClient probe(gateway.Port(), 1);
    ASSERT_TRUE(Eventually([&] { return HasFreshSample(probe); }));
    module.SetMute(true);
    RawClient first(gateway.Port());
    RawClient second(gateway.Port());
    RawClient third(gateway.Port());
    first.Send(Frame(1, 1,
                     Bytes("05"
                           "0000"
                           "ff00")));
    ASSERT_TRUE(Eventually([&] { return module.Switches() == 1; }));
    second.Send(Frame(2, 1,
                      Bytes("05"
                            "0000"
                            "0000")));
    EXPECT_FALSE(second.ReadFrame(200ms)) << "the second waits for the first";
    third.Send(Frame(3, 1,
                     Bytes("06"
                           "0001"
                           "0001")));
    EXPECT_EQ(Hex(second.ReadFrame().value_or("")), Hex(Frame(2, 1, Bytes("8506"))));
    EXPECT_EQ(Hex(first.ReadFrame().value_or("")), Hex(Frame(1, 1, Bytes("850b"))));
    EXPECT_EQ(Hex(third.ReadFrame().value_or("")), Hex(Frame(3, 1, Bytes("860b"))));
}

// The bridge's gap between two switches of one module: a write it would hold past the budget is
// answered 06 at once, and nothing more reaches the relay.
TEST(GatewayWrites, AWriteTheSwitchGapWouldHoldPastItsBudgetGetsSix) {
    FixedModule module("20.00");
    GatewayProcess gateway(
        {"--every", "0.2", "--commands", "--switch-gap", "60000", Loopback(module.Port())});
    LibModbusClient client(gateway.Port(), 1);
    EXPECT_EQ(client.WriteCoil(0, 1), 0);
    EXPECT_EQ(client.WriteCoil(0, 0), 0x06);
    EXPECT_EQ(module.Switches(), 1);
    EXPECT_TRUE(module.Out4());
}

} // namespace
