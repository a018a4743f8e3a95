/*
 * Translates between the bytes of a Modbus PDU and the request types, without knowing any module
 * or register map. DecodeRequest picks a decoder by the function code; each decoder checks the
 * size before it reads a field and returns either a request or the exception to answer. Whether an
 * address exists is left to the caller, so a decoded address may be any 16-bit value. The
 * remaining functions build the answers and rely on the limits enforced while decoding to fit
 * their one-byte counts. No state is kept between calls.
 */
#include "ModbusPdu.h"

#include "BigEndianWord.h"

namespace quenlo::modbus {

namespace {

constexpr std::uint16_t ReturnQueryData = 0x0000;
constexpr std::uint16_t CoilOn = 0xFF00;
constexpr std::uint16_t CoilOff = 0x0000;

// The five bytes are the function, the address at offset 1 and the count at offset 3. With a limit
// of 125, 03 00 02 00 02 becomes a read of two registers from address 2.
Request DecodeRead(std::string_view pdu, Table table, std::uint16_t limit) {
    if (pdu.size() != 5)
        return Exception::IllegalDataValue;
    const std::uint16_t count = Word(pdu, 3);
    if (count == 0 || count > limit)
        return Exception::IllegalDataValue;
    return ReadRequest{table, Word(pdu, 1), count};
}

Request DecodeWriteSingle(std::string_view pdu, Table table) {
    if (pdu.size() != 5)
        return Exception::IllegalDataValue;
    std::uint16_t value = Word(pdu, 3);
    // Coil values are reduced to 1 and 0, the same form DecodeWriteCoils yields, so later checks
    // need not know which function was used. A register value passes unchanged.
    if (table == Table::Coils) {
        if (value != CoilOn && value != CoilOff)
            return Exception::IllegalDataValue;
        value = value == CoilOn ? 1 : 0;
    }
    return WriteRequest{table, Word(pdu, 1), {value}};
}

Request DecodeWriteCoils(std::string_view pdu) {
    if (pdu.size() < 6)
        return Exception::IllegalDataValue;
    const std::uint16_t count = Word(pdu, 3);
    const std::size_t bytes = static_cast<unsigned char>(pdu[5]);
    // The byte count must match both the bit count and the real size, or the loop below could read
    // past the end. Ten coils need (10 + 7) / 8 = 2 bytes, so the PDU must be 8 bytes long.
    if (count == 0 || count > MaxWriteBits || bytes != (count + 7u) / 8 || pdu.size() != 6 + bytes)
        return Exception::IllegalDataValue;
    WriteRequest request{Table::Coils, Word(pdu, 1), {}};
    request.values.reserve(count);
    // The lowest bit of the first byte is the first coil: a byte of 0x05 with a count of 3 gives
    // 1, 0, 1. Padding bits beyond the count are ignored.
    for (std::size_t bit = 0; bit < count; ++bit)
        request.values.push_back((static_cast<unsigned char>(pdu[6 + bit / 8]) >> (bit % 8)) & 1u);
    return request;
}

Request DecodeWriteRegisters(std::string_view pdu) {
    if (pdu.size() < 6)
        return Exception::IllegalDataValue;
    const std::uint16_t count = Word(pdu, 3);
    const std::size_t bytes = static_cast<unsigned char>(pdu[5]);
    // Two bytes per register, after six bytes of header: two registers need a byte count of 4 and
    // a PDU of 10 bytes.
    if (count == 0 || count > MaxWriteRegisters || bytes != count * 2u || pdu.size() != 6 + bytes)
        return Exception::IllegalDataValue;
    WriteRequest request{Table::HoldingRegisters, Word(pdu, 1), {}};
    request.values.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        request.values.push_back(Word(pdu, 6 + 2 * i));
    return request;
}

// A PDU too short to hold the type byte gets the same exception as an unknown type; the size is
// judged only once the type is known. The object id is passed on unchecked.
Request DecodeEncapsulated(std::string_view pdu) {
    // Only device identification rides on this function here.
    if (pdu.size() < 2 || static_cast<unsigned char>(pdu[1]) != ReadDeviceIdentification)
        return Exception::IllegalFunction;
    if (pdu.size() != 4)
        return Exception::IllegalDataValue;
    const auto code = static_cast<std::uint8_t>(pdu[2]);
    if (code < 1 || code > 4)
        return Exception::IllegalDataValue;
    return DeviceIdRequest{code, static_cast<std::uint8_t>(pdu[3])};
}

// Data of any length may follow the sub-function. EchoRequest carries none of it, so the caller
// must still have the request's bytes to send them back.
Request DecodeDiagnostics(std::string_view pdu) {
    if (pdu.size() < 3 || Word(pdu, 1) != ReturnQueryData)
        return Exception::IllegalFunction;
    return EchoRequest{};
}

} // namespace

Request DecodeRequest(std::string_view pdu) {
    // Has to come first, since the switch reads the first byte.
    if (pdu.empty())
        return Exception::IllegalFunction;
    switch (static_cast<std::uint8_t>(pdu[0])) {
    case Function::ReadCoils:
        return DecodeRead(pdu, Table::Coils, MaxReadBits);
    case Function::ReadDiscreteInputs:
        return DecodeRead(pdu, Table::DiscreteInputs, MaxReadBits);
    case Function::ReadHoldingRegisters:
        return DecodeRead(pdu, Table::HoldingRegisters, MaxReadRegisters);
    case Function::ReadInputRegisters:
        return DecodeRead(pdu, Table::InputRegisters, MaxReadRegisters);
    case Function::WriteSingleCoil:
        return DecodeWriteSingle(pdu, Table::Coils);
    case Function::WriteSingleRegister:
        return DecodeWriteSingle(pdu, Table::HoldingRegisters);
    case Function::WriteMultipleCoils:
        return DecodeWriteCoils(pdu);
    case Function::WriteMultipleRegisters:
        return DecodeWriteRegisters(pdu);
    case Function::Diagnostics:
        return DecodeDiagnostics(pdu);
    case Function::EncapsulatedInterface:
        return DecodeEncapsulated(pdu);
    default:
        return Exception::IllegalFunction;
    }
}

// The high bit marks the answer as an exception: a failed read with function 0x03 is answered with
// 0x83 and the code.
std::string ExceptionPdu(std::uint8_t function, Exception exception) {
    std::string pdu;
    pdu += static_cast<char>(function | 0x80);
    pdu += static_cast<char>(exception);
    return pdu;
}

std::string RegistersPdu(std::uint8_t function, const std::vector<std::uint16_t>& words) {
    std::string pdu;
    pdu.reserve(2 + words.size() * 2);
    pdu += static_cast<char>(function);
    // The count is a single byte, so at most 127 words fit. The read limit of 125 gives 250.
    pdu += static_cast<char>(words.size() * 2);
    for (const std::uint16_t word : words)
        AppendWord(pdu, word);
    return pdu;
}

std::string BitsPdu(std::uint8_t function, const std::vector<bool>& bits) {
    std::string pdu;
    const std::size_t bytes = (bits.size() + 7) / 8;
    pdu += static_cast<char>(function);
    pdu += static_cast<char>(bytes);
    // Starting from zero bytes leaves the padding bits 0. The bits 1, 0, 1 end up as the one byte
    // 0x05, in the order DecodeWriteCoils reads them.
    pdu.append(bytes, '\0');
    for (std::size_t bit = 0; bit < bits.size(); ++bit) {
        if (bits[bit])
            pdu[2 + bit / 8] = static_cast<char>(pdu[2 + bit / 8] | (1 << (bit % 8)));
    }
    return pdu;
}

// Expects a request that was decoded as a write. For the single writes five bytes are the whole
// PDU; for the multiple ones they end just before the byte count and the values.
std::string WrittenPdu(std::string_view requestPdu) {
    return std::string(requestPdu.substr(0, 5));
}

} // namespace quenlo::modbus
