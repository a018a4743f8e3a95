// The gateway's frame and PDU decoder fed a client's stream: every frame it reads is exactly the
// bytes it consumed, written back the same; a bad header is told at once; every request decoded
// stays within Modbus's limits; every answer built fits a PDU, whatever the request asks.
#include "DeviceIdentification.h"
#include "FuzzCheck.h"
#include "ModbusFrame.h"
#include "ModbusPdu.h"
#include "ModuleRegisters.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace quenlo::modbus;

namespace {

// An answer needs at least its function byte, so an empty PDU fails here just as an oversized one
// does.
void CheckAnswer(const std::string& pdu) {
    FUZZ_CHECK(!pdu.empty() && pdu.size() <= MaxPduSize);
}

// Takes one frame through decoding to the answer its request calls for. The decoded limits are
// checked before a count reaches the map; a lookup that gives no values builds no answer to check.
void Answer(const Frame& frame, const ModuleRegisters& map, const DeviceObjects& objects) {
    const auto function = static_cast<std::uint8_t>(frame.pdu.front());
    const Request request = DecodeRequest(frame.pdu);
    if (const auto* read = std::get_if<ReadRequest>(&request)) {
        const bool bits = read->table == Table::Coils || read->table == Table::DiscreteInputs;
        FUZZ_CHECK(read->count >= 1 && read->count <= (bits ? MaxReadBits : MaxReadRegisters));
        if (bits) {
            const auto answer = map.Bits(read->table, read->address, read->count);
            if (const auto* values = std::get_if<std::vector<bool>>(&answer)) {
                // A values answer has the full count asked for; a range cut short would fail.
                FUZZ_CHECK(values->size() == read->count);
                CheckAnswer(BitsPdu(function, *values));
            }
        } else {
            const auto answer = map.Registers(read->address, read->count);
            if (const auto* words = std::get_if<std::vector<std::uint16_t>>(&answer)) {
                FUZZ_CHECK(words->size() == read->count);
                CheckAnswer(RegistersPdu(function, *words));
            }
        }
    } else if (const auto* write = std::get_if<WriteRequest>(&request)) {
        FUZZ_CHECK(!write->values.empty() && write->values.size() <= MaxWriteBits);
        const auto on = ModuleRegisters::WrittenOut4(*write);
        // Only coil 0 or holding register 1, alone, with 0 or 1.
        if (std::holds_alternative<bool>(on))
            FUZZ_CHECK(write->values.size() == 1 && write->values.front() <= 1 &&
                       write->address == (write->table == Table::Coils ? 0 : 1));
        // Built from the request's own PDU whatever WrittenOut4 gave, so writes it refuses go
        // through the size check too.
        CheckAnswer(WrittenPdu(frame.pdu));
    } else if (const auto* identification = std::get_if<DeviceIdRequest>(&request)) {
        const auto answer = DeviceIdentificationPdu(objects, *identification);
        if (const auto* pdu = std::get_if<std::string>(&answer))
            CheckAnswer(*pdu);
    } else if (const auto* exception = std::get_if<Exception>(&request)) {
        CheckAnswer(ExceptionPdu(function, *exception));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    ModuleReadings readings;
    readings.temperature = -5.25;
    readings.everAnswered = readings.online = true;
    readings.out4 = true;
    const auto now = quenlo::engine::Clock::now();
    // The readings carry the same instant the map is given, so their age is zero and does not
    // depend on when the input runs.
    readings.temperatureAt = readings.out4At = now;
    const ModuleRegisters map(readings, now, std::chrono::seconds(30), StaleAnswer::Exception);
    // The last text is 300 + 5 = 305 bytes, more than the 253 a Modbus PDU can hold, so
    // identification answers are built from an object that cannot fit whole.
    const DeviceObjects objects =
        ModuleObjects("1.0", std::string(200, 'n'), std::string(300, 'h') + ":2000");
    std::size_t position = 0;
    while (position < stream.size()) {
        const FrameRead read = ReadFrame(stream.substr(position));
        if (read.error) {
            // An error may come only once a whole header is there to judge; the walk then ends, as
            // the remaining bytes have no known frame start.
            FUZZ_CHECK(stream.size() - position >= HeaderSize);
            break;
        }
        if (!read.frame)
            break;
        // At least one byte past the header keeps the PDU non-empty for Answer and moves position
        // forward, so the loop ends. With a 7-byte header, a 12-byte frame must give a 5-byte PDU.
        FUZZ_CHECK(read.consumed >= HeaderSize + 1 && read.consumed <= MaxFrameSize);
        FUZZ_CHECK(read.frame->pdu.size() == read.consumed - HeaderSize);
        FUZZ_CHECK(EncodeFrame(read.frame->transaction, read.frame->unit, read.frame->pdu) ==
                   stream.substr(position, read.consumed));
        Answer(*read.frame, map, objects);
        position += read.consumed;
    }
    return 0;
}
