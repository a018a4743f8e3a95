// Reads against the real gateway and modules whose answers the test sets, through libmodbus's
// client: the map's exact words and bits, the exceptions, stale and offline modules, the units.
#include "Eventually.h"
#include "FixedModule.h"
#include "GatewayProcess.h"
#include "ModbusClient.h"
#include "RefusingPort.h"
#include "TargetsFile.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Words = std::vector<std::uint16_t>;
using BitList = std::vector<bool>;

namespace {

constexpr int ExceptionAddress = 0x02;
constexpr int ExceptionValue = 0x03;
constexpr int ExceptionFunction = 0x01;
constexpr int ExceptionPath = 0x0A;
constexpr int ExceptionTarget = 0x0B;

template <typename Value> std::string Shown(const std::variant<Value, int>& answer) {
    if (const int* exception = std::get_if<int>(&answer))
        return "exception " + std::to_string(*exception);
    std::string text;
    for (const auto word : std::get<Value>(answer))
        text += std::to_string(word) + " ";
    return text;
}

// Three modules on one port: unit 1 answers -5.25 and OUT4 on, unit 2 answers a text that is no
// number, unit 7 is a port that refuses (never answered).
class GatewayReads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cold_ = new FixedModule("-5.25");
        odd_ = new FixedModule("Erreur capteur");
        refusing_ = new RefusingPort;
        targets_ = new TemporaryTargets("cold-store = " + Loopback(cold_->Port()) + " unit=1\n" +
                                        Loopback(odd_->Port()) + " unit=2\n" +
                                        "# the next one is not there\n" +
                                        "gone = " + Loopback(refusing_->Port()) + " unit=7\n");
        gateway_ =
            new GatewayProcess({"--every", "0.2", "--commands", "--targets", targets_->Path()});
        LibModbusClient client(gateway_->Port(), 1);
        // OUT4 on, confirmed by the module, then a fresh sample.
        ASSERT_TRUE(Eventually([&] { return client.WriteCoil(0, 1) == 0; }));
        LibModbusClient odd(gateway_->Port(), 2);
        ASSERT_TRUE(Eventually([&] {
            return client.InputRegisters(5, 1) == LibModbusClient::Words(Words{0}) &&
                   odd.InputRegisters(5, 1) == LibModbusClient::Words(Words{4});
        })) << gateway_->Process().Errors();
    }
    static void TearDownTestSuite() {
        delete gateway_;
        delete targets_;
        delete refusing_;
        delete odd_;
        delete cold_;
    }

    static inline FixedModule* cold_ = nullptr;
    static inline FixedModule* odd_ = nullptr;
    static inline RefusingPort* refusing_ = nullptr;
    static inline TemporaryTargets* targets_ = nullptr;
    static inline GatewayProcess* gateway_ = nullptr;
};

struct WordsCase {
    int unit;
    bool input; // FC04, else FC03
    int address;
    int count;
    std::variant<Words, int> expected;
};

TEST_F(GatewayReads, EachRegisterReadGetsItsExactWordsOrException) {
    // -5.25: int16 -525 (0xFDF3); float32 0xC0A80000, high word first.
    const WordsCase cases[] = {
        {1, true, 0, 1, Words{0xFDF3}},
        {1, false, 0, 1, Words{0xFDF3}},
        {1, true, 1, 1, Words{1}},
        {1, true, 2, 2, Words{0xC0A8, 0x0000}},
        {1, false, 0, 4, Words{0xFDF3, 1, 0xC0A8, 0x0000}},
        {1, true, 5, 2, Words{0, 0}}, // fresh, no failure
        {1, true, 10, 1, ExceptionAddress},
        {1, true, 8, 3, ExceptionAddress},
        {1, false, 0xFFFF, 1, ExceptionAddress},
        // A text that is no temperature: status 4, the temperature 0x0B, OUT4 still served.
        {2, true, 5, 2, Words{4, 0}},
        {2, true, 0, 1, ExceptionTarget},
        {2, false, 2, 2, ExceptionTarget},
        {2, true, 1, 1, Words{0}},
        // Never answered: status 3, the failure code 4 (connection_refused), age 65535.
        {7, true, 4, 3, Words{65535, 3, 4}},
        {7, true, 0, 10, ExceptionTarget},
        {7, true, 1, 1, ExceptionTarget},
        // Units 0 and 255 reach nothing with several modules; a unit nobody has, nothing.
        {0, true, 0, 1, ExceptionPath},
        {255, true, 0, 1, ExceptionPath},
        {3, true, 4, 1, ExceptionPath},
    };
    for (const auto& c : cases) {
        LibModbusClient client(gateway_->Port(), c.unit);
        const auto got = c.input ? client.InputRegisters(c.address, c.count)
                                 : client.HoldingRegisters(c.address, c.count);
        EXPECT_EQ(got, c.expected) << "unit " << c.unit << (c.input ? " FC04 " : " FC03 ")
                                   << c.address << "+" << c.count << ": " << Shown<Words>(got);
    }
}

TEST_F(GatewayReads, StatusRegistersCountSamplesAndTellTheirAge) {
    LibModbusClient client(gateway_->Port(), 1);
    const auto first = client.InputRegisters(4, 6);
    ASSERT_TRUE(std::holds_alternative<Words>(first)) << Shown<Words>(first);
    const Words words = std::get<Words>(first);
    EXPECT_LE(words[0], 1) << "age in seconds of a sample taken every 0.2 s";
    EXPECT_LT(words[3], 1000) << "round trip in ms on loopback";
    const std::uint32_t samples = std::uint32_t{words[4]} << 16 | words[5];
    EXPECT_GE(samples, 1u);
    ASSERT_TRUE(Eventually([&] {
        const auto again = client.InputRegisters(8, 2);
        return std::holds_alternative<Words>(again) &&
               (std::uint32_t{std::get<Words>(again)[0]} << 16 | std::get<Words>(again)[1]) >
                   samples;
    }));
}

struct BitsCase {
    int unit;
    bool coils;
    int address;
    int count;
    std::variant<BitList, int> expected;
};

TEST_F(GatewayReads, EachBitReadGetsItsExactBitsOrException) {
    const BitsCase cases[] = {
        {1, true, 0, 1, BitList{true}},
        {1, false, 0, 3, BitList{true, true, true}}, // OUT4, online, fresh
        {1, true, 1, 1, ExceptionAddress},
        {1, false, 2, 2, ExceptionAddress},
        {2, false, 1, 2, BitList{true, false}}, // online, the temperature not fresh
        {7, false, 1, 2, BitList{false, false}},
        {7, false, 0, 1, ExceptionTarget},
        {7, true, 0, 1, ExceptionTarget},
    };
    for (const auto& c : cases) {
        LibModbusClient client(gateway_->Port(), c.unit);
        const auto got =
            c.coils ? client.Coils(c.address, c.count) : client.DiscreteInputs(c.address, c.count);
        EXPECT_EQ(got, c.expected) << "unit " << c.unit << (c.coils ? " FC01 " : " FC02 ")
                                   << c.address << "+" << c.count << ": " << Shown<BitList>(got);
    }
}

// What no library call sends: the other function codes, the echo, device identification, and
// transaction ids and units echoed.
TEST_F(GatewayReads, OtherFunctionsGetExceptionOneAndTheEchoAndIdentificationAnswer) {
    RawClient client(gateway_->Port());
    const std::pair<std::string, std::string> cases[] = {
        {"07", "87"
               "01"}, // read exception status: not served
        {"11", "91"
               "01"}, // report server id
        {"2b0d", "ab"
                 "01"},               // another MEI type
        {"0800000102", "0800000102"}, // echo
        {"0800010000", "88"
                       "01"}, // another diagnostic
        {"2b0e0400", "2b0e0482000001"
                     "0006"
                     "517565"
                     "6e6c6f"}, // vendor "Quenlo"
        {"2b0e0499", "ab"
                     "02"}, // no such object
        {"2b0e0500", "ab"
                     "03"}, // no such read code
        {"04000000", "84"
                     "03"}, // a PDU too short
        // Counts of 0 or past the limits (libmodbus refuses to send them).
        {"0400000000", "84"
                       "03"},
        {"030000007e", "83"
                       "03"}, // 126 registers
        {"030000007d", "83"
                       "02"}, // 125: a count allowed, past the map
        {"01000007d1", "81"
                       "03"}, // 2001 bits
        {"02000007d0", "82"
                       "02"}, // 2000: allowed, past the map
        {"0500000001", "85"
                       "03"}, // a coil value other than FF00/0000
        {"0f00000002020000", "8f"
                             "03"}, // FC0F and FC10 take the form first
        {"100001000102", "90"
                         "03"},
    };
    std::uint16_t transaction = 0x1200;
    for (const auto& [request, answer] : cases) {
        ++transaction;
        client.Send(Frame(transaction, 1, Bytes(request)));
        const auto frame = client.ReadFrame();
        ASSERT_TRUE(frame) << request;
        EXPECT_EQ(Hex(*frame), Hex(Frame(transaction, 1, Bytes(answer)))) << request;
    }
}

TEST_F(GatewayReads, DeviceIdentificationNamesTheModule) {
    RawClient client(gateway_->Port());
    client.Send(Frame(1, 1, Bytes("2b0e0200")));
    const auto frame = client.ReadFrame();
    ASSERT_TRUE(frame);
    const std::string pdu = frame->substr(7);
    ASSERT_GE(pdu.size(), 7u);
    EXPECT_EQ(Hex(pdu.substr(0, 7)), "2b0e0282000006"); // six objects, all in one answer
    EXPECT_NE(pdu.find("cold-store"), std::string::npos);
    EXPECT_NE(pdu.find(Loopback(cold_->Port())), std::string::npos);
    EXPECT_NE(pdu.find("quenlo-modbus"), std::string::npos);
}

// Reads are answered from the latest sample: however fast a client polls, the module is asked
// nothing; a write goes to the module at once, ahead of the next sample (a day away on the
// shared schedule, which ticks on the clock).
TEST(GatewaySampling, ReadsNeverReachTheModuleAndAWriteGoesAheadOfTheNextSample) {
    FixedModule module("21.50");
    GatewayProcess gateway({"--every", "24h", "--spread", "0", "--commands", "--switch-gap", "0",
                            Loopback(module.Port())});
    LibModbusClient client(gateway.Port(), 1);
    // Counted from the OUT4=? that every connection to the module starts with.
    ASSERT_TRUE(Eventually([&] { return module.Requests() >= 1; }));
    const int asked = module.Requests();
    for (int i = 0; i < 2000; ++i) {
        const auto status = client.InputRegisters(4, 6);
        ASSERT_TRUE(std::holds_alternative<Words>(status)) << i;
        const auto& words = std::get<Words>(status);
        ASSERT_EQ(words[4] << 16 | words[5], 0) << "no sample taken yet"; // registers 8-9
    }
    EXPECT_EQ(module.Requests(), asked) << "a read reached the module";
    EXPECT_EQ(client.WriteCoil(0, 1), 0);
    EXPECT_TRUE(module.Out4());
    EXPECT_EQ(module.Requests(), asked + 2) << "the switch and its read-back, nothing else";
    EXPECT_EQ(client.Coils(0, 1), LibModbusClient::Bits(BitList{true}));
}

TEST(GatewayStale, ASampleOlderThanThreeIntervalsIsStaleNotFresh) {
    FixedModule module("21.50");
    for (const bool sentinels : {false, true}) {
        std::vector<std::string> args{"--every", "0.2", "--read-timeout", "20000",
                                      Loopback(module.Port())};
        if (sentinels)
            args.insert(args.begin(), "--stale=value");
        module.SetMute(false);
        GatewayProcess gateway(args);
        LibModbusClient client(gateway.Port(), 1);
        ASSERT_TRUE(Eventually([&] {
            return client.InputRegisters(0, 1) == LibModbusClient::Words(Words{2150});
        })) << Shown<Words>(client.InputRegisters(0, 1));
        module.SetMute(true);
        ASSERT_TRUE(Eventually([&] {
            const auto status = client.InputRegisters(5, 1);
            return status == LibModbusClient::Words(Words{1});
        }));
        if (sentinels) {
            EXPECT_EQ(client.InputRegisters(0, 4),
                      LibModbusClient::Words(Words{0x8000, 0xFFFF, 0x7FC0, 0x0000}));
        } else {
            EXPECT_EQ(client.InputRegisters(0, 1), LibModbusClient::Words(ExceptionTarget));
            EXPECT_EQ(client.Coils(0, 1), LibModbusClient::Bits(ExceptionTarget));
        }
        // The bits keep 0x0B either way; the status words always answer.
        EXPECT_EQ(client.DiscreteInputs(0, 1), LibModbusClient::Bits(ExceptionTarget));
        EXPECT_EQ(client.DiscreteInputs(1, 2), LibModbusClient::Bits(BitList{true, false}));
        const auto age = client.InputRegisters(4, 1);
        ASSERT_TRUE(std::holds_alternative<Words>(age));
        EXPECT_GE(std::get<Words>(age)[0], 0);
    }
}

// A module that answered, then went away: offline (2) with its failure's code, 0x0B for its
// measurements; back, it is fresh again.
TEST(GatewayOffline, AModuleThatStopsAnsweringIsOfflineWithItsReasonThenBack) {
    auto module = std::make_unique<FixedModule>("19.00");
    const std::uint16_t port = module->Port();
    GatewayProcess gateway({"--every", "0.2", "--read-timeout", "300", Loopback(port)});
    LibModbusClient client(gateway.Port(), 1);
    ASSERT_TRUE(Eventually(
        [&] { return client.InputRegisters(0, 1) == LibModbusClient::Words(Words{1900}); }));
    module->SetMute(true);
    ASSERT_TRUE(Eventually([&] {
        return client.InputRegisters(5, 2) == LibModbusClient::Words(Words{2, 2}); // read_timeout
    })) << Shown<Words>(client.InputRegisters(5, 2));
    EXPECT_EQ(client.HoldingRegisters(0, 2), LibModbusClient::Words(ExceptionTarget));
    EXPECT_EQ(client.DiscreteInputs(1, 1), LibModbusClient::Bits(BitList{false}));
    module->SetMute(false);
    ASSERT_TRUE(Eventually([&] {
        return client.InputRegisters(5, 2) == LibModbusClient::Words(Words{0, 0});
    }));
    EXPECT_TRUE(Eventually([&] {
        const std::string log = gateway.Process().Errors();
        return log.find("offline: D\u00E9lai de lecture (read_timeout)") != std::string::npos &&
               log.find("online again") != std::string::npos;
    })) << gateway.Process().Errors();
}

// With exactly one module, 0, 1 and 255 all reach it, and so does its own unit.
TEST(GatewayUnits, OneModuleAnswersOnUnitsZeroOneAnd255) {
    FixedModule module("7.00");
    TemporaryTargets targets("boiler = " + Loopback(module.Port()) + " unit=12\n");
    GatewayProcess gateway({"--every", "0.2", "--targets", targets.Path()});
    EXPECT_EQ(gateway.MapLines(), (std::vector<std::string>{Loopback(gateway.Port()) +
                                                            " units 12, 0, 1, 255: boiler = " +
                                                            Loopback(module.Port())}));
    for (const int unit : {0, 1, 12, 255}) {
        RawClient client(gateway.Port());
        ASSERT_TRUE(Eventually([&] {
            client.Send(Frame(9, static_cast<std::uint8_t>(unit), Bytes("0400000001")));
            const auto frame = client.ReadFrame();
            return frame &&
                   Hex(*frame) == Hex(Frame(9, static_cast<std::uint8_t>(unit), Bytes("040202bc")));
        })) << unit;
    }
    RawClient other(gateway.Port());
    other.Send(Frame(3, 2, Bytes("0400000001")));
    EXPECT_EQ(Hex(other.ReadFrame().value_or("")), Hex(Frame(3, 2, Bytes("840a"))));
}

} // namespace
