// The gateway's own codec and map, in-process: how the front of a stream is read, what each
// request form decodes to, what the map answers for a module's readings, which units reach which
// module.
#include "DeviceIdentification.h"
#include "ModbusFrame.h"
#include "ModbusPdu.h"
#include "ModuleRegisters.h"
#include "UnitMap.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenlo::modbus;
using namespace std::chrono_literals;
using quenlo::engine::Clock;

namespace {

// Two hex digits make one byte, so "0400" gives 04 00. The bound i + 1 drops an odd last digit,
// and an empty text gives no bytes. The tables below can thus be written as the hex of a whole
// frame or PDU.
std::string Bytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A result has three outcomes: a frame with its size consumed, an error, or neither when more
// bytes are needed. An error also consumes 0, so a caller has to look at the error before it
// decides to wait for more.
TEST(ModbusFrame, TheFrontOfAStreamIsAFrameABadHeaderOrNotYet) {
    struct Case {
        const char* bytes;
        std::optional<FrameError> error;
        std::size_t consumed;
    };
    // The length field counts the unit and the PDU but not the six bytes up to its own end: a
    // length of 6 makes a frame of 6 + 6 = 12 bytes, and the least length of 2 makes one of 8.
    // Lengths 0 and 1 leave no room for a function code.
    const Case cases[] = {
        {"", std::nullopt, 0},
        {"000100000006", std::nullopt, 0},         // header not whole
        {"00010000000601040000", std::nullopt, 0}, // PDU not whole
        {"000100000006010400000001", std::nullopt, 12},
        {"000100000006010400000001ffff", std::nullopt, 12}, // the next frame's first bytes
        {"000100000002ff07", std::nullopt, 8},              // the shortest: unit and function
        {"00010001000601", FrameError::NotModbus, 0},       // judged before the PDU comes
        {"00010000000001", FrameError::LengthOutOfRange, 0},
        {"00010000000101", FrameError::LengthOutOfRange, 0},
        {"000100000100"
         "01",
         FrameError::LengthOutOfRange, 0},                   // 256
        {"0001000000ff01", FrameError::LengthOutOfRange, 0}, // 255
    };
    for (const auto& c : cases) {
        const FrameRead read = ReadFrame(Bytes(c.bytes));
        EXPECT_EQ(read.error, c.error) << c.bytes;
        EXPECT_EQ(read.consumed, c.consumed) << c.bytes;
        // A frame is present exactly when bytes are consumed, so a stream can drop that many bytes
        // and read again from the next frame.
        EXPECT_EQ(read.frame.has_value(), c.consumed > 0) << c.bytes;
    }
    // The two bytes of the transaction differ, so a swap of their order would show. Encoding the
    // decoded parts must give back the same twelve bytes.
    const FrameRead read = ReadFrame(Bytes("abcd00000006110400000002"));
    ASSERT_TRUE(read.frame);
    EXPECT_EQ(read.frame->transaction, 0xABCD);
    EXPECT_EQ(read.frame->unit, 0x11);
    EXPECT_EQ(read.frame->pdu, Bytes("0400000002"));
    EXPECT_EQ(EncodeFrame(0xABCD, 0x11, read.frame->pdu), Bytes("abcd00000006110400000002"));
}

TEST(ModbusPdu, EachFormDecodesToItsRequestOrItsException) {
    // No exception means that the bytes decode to some request. The read limits are tried on both
    // sides: 0x07d0 is 2000 bits and passes while 2001 does not, and 0x7d is 125 registers and
    // passes while 126 does not. Bytes missing or left over are a bad value, whereas an unserved
    // function or sub-function is an illegal function.
    const std::pair<const char*, std::optional<Exception>> cases[] = {
        {"0100000001", std::nullopt},
        {"01000007d0", std::nullopt},
        {"01000007d1", Exception::IllegalDataValue},
        {"0300000000", Exception::IllegalDataValue},
        {"030000007d", std::nullopt},
        {"030000007e", Exception::IllegalDataValue},
        {"04000001", Exception::IllegalDataValue},
        {"040000000100", Exception::IllegalDataValue},
        {"050000ff00", std::nullopt},
        {"0500000000", std::nullopt},
        {"050000ff01", Exception::IllegalDataValue},
        {"0600010002", std::nullopt}, // the value is the map's to judge
        {"0f000000080155", std::nullopt},
        {"0f000000090155", Exception::IllegalDataValue}, // 9 bits need 2 bytes
        {"0f000007b1f7", Exception::IllegalDataValue},   // 1969 bits
        {"1000010001020001", std::nullopt},
        {"100001000102000100", Exception::IllegalDataValue},
        {"100001007c", Exception::IllegalDataValue},
        {"0800000000", std::nullopt},
        {"0800010000", Exception::IllegalFunction},
        {"2b0e0100", std::nullopt},
        {"2b0e0000", Exception::IllegalDataValue},
        {"2b0d0100", Exception::IllegalFunction},
        {"07", Exception::IllegalFunction},
        {"17000000010000000102000a", Exception::IllegalFunction},
        {"", Exception::IllegalFunction},
    };
    for (const auto& [hex, exception] : cases) {
        const Request request = DecodeRequest(Bytes(hex));
        // The pointer is null for each alternative that holds a request, which is how those cases
        // compare equal to nullopt.
        const auto* got = std::get_if<Exception>(&request);
        EXPECT_EQ(got ? std::optional(*got) : std::nullopt, exception) << hex;
    }
    // Ten coils from address 3, packed with the lowest bit first: 0xa5 gives 1 0 1 0 0 1 0 1 and
    // the low two bits of 0x02 give 0 1. The six bits left over are not values.
    const auto coils = std::get<WriteRequest>(DecodeRequest(Bytes("0f0003000a02a502")));
    EXPECT_EQ(coils.address, 3);
    EXPECT_EQ(coils.values, (std::vector<std::uint16_t>{1, 0, 1, 0, 0, 1, 0, 1, 0, 1}));
    // The same ten bits packed the other way, after the function and the byte count of 2; the
    // unused high bits of the last byte are 0.
    EXPECT_EQ(BitsPdu(1, {true, false, true, false, false, true, false, true, false, true}),
              Bytes("0102a502"));
    EXPECT_EQ(RegistersPdu(4, {0xFDF3, 1}), Bytes("0404fdf30001"));
    // An exception answer sets the top bit of the function, 0x03 | 0x80 = 0x83, and carries the
    // code 0x0b alone.
    EXPECT_EQ(ExceptionPdu(3, Exception::GatewayTargetFailedToRespond), Bytes("830b"));
    // The answer to a multiple write is the first five bytes of its request: function, address and
    // count, without the values.
    EXPECT_EQ(WrittenPdu(Bytes("100001000102000100")), Bytes("1000010001"));
}

// A module in good health, its temperature and its OUT4 read at the same moment. The sample count
// is larger than 16 bits on purpose, so that it fills two registers, 0x0001 then 0x2345.
ModuleReadings Answering(double celsius, Clock::time_point at) {
    ModuleReadings readings;
    readings.temperature = celsius;
    readings.temperatureAt = at;
    readings.out4 = true;
    readings.out4At = at;
    readings.everAnswered = true;
    readings.online = true;
    readings.roundTrip = 12ms;
    readings.samples = 0x12345;
    return readings;
}

using Words = std::vector<std::uint16_t>;

// The temperature in both forms, the sentinels of --stale=value, and the statuses that decide.
TEST(ModuleRegisters, TheWordsOfEachStateAndTheirExceptions) {
    // The clock is read once and handed in, so the ages below are exact whatever time the test
    // takes.
    const auto now = Clock::now();
    const auto window = 30s;
    const auto words = [&](const ModuleReadings& readings, StaleAnswer stale) {
        return ModuleRegisters(readings, now, window, stale).Registers(0, 10);
    };
    // Register 0 holds hundredths of a degree, 24.9 as 2490, and registers 2 and 3 hold the same
    // value as a 32-bit float, high word first. The age of 2 seconds follows in register 4 and the
    // status in register 5.
    EXPECT_EQ(words(Answering(24.9, now - 2s), StaleAnswer::Exception),
              (std::variant<Words, Exception>(
                  Words{2490, 1, 0x41C7, 0x3333, 2, 0, 0, 12, 0x0001, 0x2345})));
    // A negative temperature is in two's complement: -525 hundredths is 65536 - 525 = 65011, or
    // 0xFDF3.
    EXPECT_EQ(words(Answering(-5.25, now), StaleAnswer::Exception),
              (std::variant<Words, Exception>(
                  Words{0xFDF3, 1, 0xC0A8, 0x0000, 0, 0, 0, 12, 0x0001, 0x2345})));
    // One second past the window is enough for the whole read to be refused, as its range takes in
    // the temperature.
    auto stale = Answering(20, now - 31s);
    EXPECT_EQ(words(stale, StaleAnswer::Exception),
              (std::variant<Words, Exception>(Exception::GatewayTargetFailedToRespond)));
    // With sentinels the same read succeeds: 0x8000, 0xFFFF and a NaN stand in for the readings,
    // while the age, the round trip and the sample count stay real.
    EXPECT_EQ(words(stale, StaleAnswer::Sentinel),
              (std::variant<Words, Exception>(
                  Words{0x8000, 0xFFFF, 0x7FC0, 0x0000, 31, 1, 0, 12, 0x0001, 0x2345})));
    auto offline = Answering(20, now);
    offline.online = false;
    offline.failure = quenlo::engine::FailureCode::ConnectionRefused;
    // Registers 4 to 6 are served even in exception mode, so a client can still learn why the
    // module is silent: status 2, then the failure.
    EXPECT_EQ(ModuleRegisters(offline, now, window, StaleAnswer::Exception).Registers(4, 3),
              (std::variant<Words, Exception>(Words{0, 2, 4})));
    auto notNumber = Answering(20, now);
    notNumber.lastReplyNotANumber = true;
    // A reply that is no number spoils the temperature alone: OUT4 is still served by itself, but
    // a range that also takes in register 0 is refused.
    const ModuleRegisters odd(notNumber, now, window, StaleAnswer::Exception);
    EXPECT_EQ(odd.Registers(1, 1), (std::variant<Words, Exception>(Words{1})));
    EXPECT_EQ(odd.Registers(0, 2),
              (std::variant<Words, Exception>(Exception::GatewayTargetFailedToRespond)));
    EXPECT_EQ(odd.Registers(5, 1), (std::variant<Words, Exception>(Words{4})));
    const ModuleReadings never;
    const ModuleRegisters none(never, now, window, StaleAnswer::Exception);
    // A module that never answered has no age to give, so register 4 reads 0xFFFF and the status
    // is 3.
    EXPECT_EQ(none.Registers(4, 2), (std::variant<Words, Exception>(Words{0xFFFF, 3})));
    // Register 9 is the last, so two from there run off the map. That is an address error even
    // though this module has no reading either.
    EXPECT_EQ(none.Registers(9, 2),
              (std::variant<Words, Exception>(Exception::IllegalDataAddress)));
    EXPECT_EQ(none.Bits(Table::DiscreteInputs, 1, 2),
              (std::variant<std::vector<bool>, Exception>(std::vector<bool>{false, false})));
    // Clamped, never wrapped: a reading past int16 shows as the nearest end.
    EXPECT_EQ(
        ModuleRegisters(Answering(400, now), now, window, StaleAnswer::Exception).Registers(0, 1),
        (std::variant<Words, Exception>(Words{32767})));
}

TEST(ModuleRegisters, OnlyCoilZeroAndHoldingRegisterOneTakeZeroOrOne) {
    // The expected value is the state to give OUT4, or the exception. Address and count are judged
    // before the value: two values from register 1 are an address error, though both are 0 or 1.
    // At 65535 the end of the range no longer fits in 16 bits.
    const std::pair<WriteRequest, std::variant<bool, Exception>> cases[] = {
        {{Table::Coils, 0, {1}}, true},
        {{Table::Coils, 0, {0}}, false},
        {{Table::HoldingRegisters, 1, {1}}, true},
        {{Table::HoldingRegisters, 1, {2}}, Exception::IllegalDataValue},
        {{Table::HoldingRegisters, 0, {1}}, Exception::IllegalDataAddress},
        {{Table::HoldingRegisters, 1, {1, 0}}, Exception::IllegalDataAddress},
        {{Table::HoldingRegisters, 0, {0, 1}}, Exception::IllegalDataAddress},
        {{Table::Coils, 1, {1}}, Exception::IllegalDataAddress},
        {{Table::Coils, 0, {1, 1}}, Exception::IllegalDataAddress},
        {{Table::HoldingRegisters, 65535, {1}}, Exception::IllegalDataAddress},
    };
    for (const auto& [request, expected] : cases)
        EXPECT_EQ(ModuleRegisters::WrittenOut4(request), expected)
            << request.address << "+" << request.values.size();
}

TEST(DeviceIdentification, StreamsStartWhereAskedAndAnOverlongOneSaysMoreFollows) {
    const DeviceObjects objects = ModuleObjects("1.0", "boiler", "10.0.0.1:2000");
    // The pair is the read code and the object to start from.
    const auto basic = std::get<std::string>(DeviceIdentificationPdu(objects, {1, 0}));
    // After the header come "more follows" 0, next object 0 and the count 3, then each object as
    // its id, its length and its text: 0x0d is the 13 characters of the second.
    EXPECT_EQ(basic, Bytes("2b0e01820000030006") + "Quenlo" + Bytes("010d") + "quenlo-modbus" +
                         Bytes("0203") + "1.0");
    // Object 4 is not basic: the basic stream starts again at 0.
    EXPECT_EQ(std::get<std::string>(DeviceIdentificationPdu(objects, {1, 4})), basic);
    const auto fromFive = std::get<std::string>(DeviceIdentificationPdu(objects, {2, 5}));
    EXPECT_EQ(fromFive, Bytes("2b0e0282000002050d") + "10.0.0.1:2000" + Bytes("0606") + "boiler");
    // Code 4 asks for one object by its id, so a missing one is an error here, where a stream
    // would start again.
    EXPECT_EQ(std::get<Exception>(DeviceIdentificationPdu(objects, {4, 3})),
              Exception::IllegalDataAddress);
    const DeviceObjects big = ModuleObjects("1.0", std::string(64, 'n'), std::string(64, 'h'));
    DeviceObjects huge = big;
    for (auto& [id, text] : huge.objects)
        text = std::string(60, 'x');
    // Each object now takes 2 + 60 bytes. Three of them after the 7-byte header make 193, and a
    // fourth would make 255, over the 253 that a Modbus PDU may hold. There is no object 3, so the
    // next one is 4.
    const auto first = std::get<std::string>(DeviceIdentificationPdu(huge, {2, 0}));
    EXPECT_LE(first.size(), MaxPduSize);
    // A plain char may be signed, and 0xFF would then compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(first[4]), 0xFF) << "more follows";
    EXPECT_EQ(static_cast<unsigned char>(first[5]), 0x04) << "the next object";
}

TEST(UnitMap, UnitsAreTheInventorysOnTheirPorts) {
    // Modules without a port of their own are on the map's default port, 502 here. Unit 5 can be
    // used twice because the ports differ.
    quenlo::engine::ModuleAddress a{"10.0.0.1", 2000, "a", quenlo::engine::ModbusUnit{5, {}}};
    quenlo::engine::ModuleAddress b{"10.0.0.2", 2000, "", quenlo::engine::ModbusUnit{6, {}}};
    quenlo::engine::ModuleAddress c{"10.0.0.3", 2000, "c", quenlo::engine::ModbusUnit{5, 1503}};
    const UnitMap map({{0, &a}, {1, &b}, {2, &c}}, 502);
    EXPECT_EQ(map.Module(502, 5), 0u);
    EXPECT_EQ(map.Module(502, 6), 1u);
    EXPECT_EQ(map.Module(502, 1), std::nullopt);
    EXPECT_EQ(map.Module(502, 0), std::nullopt);
    EXPECT_EQ(map.Module(502, 255), std::nullopt);
    // Alone on its port, a module also answers to units 0, 1 and 255; on 502, which two modules
    // share, these reach nobody.
    for (const int unit : {0, 1, 5, 255})
        EXPECT_EQ(map.Module(1503, static_cast<std::uint8_t>(unit)), 2u) << unit;
    EXPECT_EQ(map.Module(1503, 6), std::nullopt);
    EXPECT_EQ(map.Module(1504, 5), std::nullopt);
    EXPECT_EQ(map.Lines("0.0.0.0"),
              (std::vector<std::string>{"0.0.0.0:502 unit 5: a = 10.0.0.1:2000",
                                        "0.0.0.0:502 unit 6: 10.0.0.2:2000",
                                        "0.0.0.0:1503 units 5, 0, 1, 255: c = 10.0.0.3:2000"}));
    quenlo::engine::ModuleAddress plain{"10.0.0.4", 2000};
    // A module without a unit cannot share a port with another. Alone it is reached as unit 1, and
    // the 7 shows that the map gives back the index it was handed, not a position.
    EXPECT_THROW(UnitMap({{0, &a}, {1, &plain}}, 502), std::invalid_argument);
    EXPECT_EQ(UnitMap({{7, &plain}}, 502).Module(502, 1), 7u);
}

} // namespace
