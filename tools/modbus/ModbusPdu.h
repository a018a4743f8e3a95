#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quenlo::modbus {

namespace Function {
inline constexpr std::uint8_t ReadCoils = 0x01;
inline constexpr std::uint8_t ReadDiscreteInputs = 0x02;
inline constexpr std::uint8_t ReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t ReadInputRegisters = 0x04;
inline constexpr std::uint8_t WriteSingleCoil = 0x05;
inline constexpr std::uint8_t WriteSingleRegister = 0x06;
inline constexpr std::uint8_t Diagnostics = 0x08;
inline constexpr std::uint8_t WriteMultipleCoils = 0x0F;
inline constexpr std::uint8_t WriteMultipleRegisters = 0x10;
inline constexpr std::uint8_t EncapsulatedInterface = 0x2B;
} // namespace Function

// FC2B's MEI type for device identification, the only one served.
inline constexpr std::uint8_t ReadDeviceIdentification = 0x0E;

enum class Exception : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    ServerDeviceFailure = 0x04,
    ServerDeviceBusy = 0x06,
    GatewayPathUnavailable = 0x0A,
    GatewayTargetFailedToRespond = 0x0B,
};

// The limits of one request, as Modbus sets them.
inline constexpr std::uint16_t MaxReadRegisters = 125;
inline constexpr std::uint16_t MaxReadBits = 2000;
inline constexpr std::uint16_t MaxWriteRegisters = 123;
inline constexpr std::uint16_t MaxWriteBits = 1968;

enum class Table { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };

struct ReadRequest {
    Table table;
    std::uint16_t address;
    std::uint16_t count;
};

// FC05, 06, 0F and 10 alike: the values to write from address on (bits as 0 and 1).
struct WriteRequest {
    Table table; // Coils or HoldingRegisters
    std::uint16_t address;
    std::vector<std::uint16_t> values;
};

// FC2B with MEI type 0E.
struct DeviceIdRequest {
    std::uint8_t readCode; // 1 basic, 2 regular, 3 extended (stream), 4 one object
    std::uint8_t objectId;
};

// FC08 sub-function 0000: the PDU comes back as it came.
struct EchoRequest {};

// A request read from its PDU, or the exception it gets for its form alone: a function not
// served (01), a PDU of the wrong size, a count of 0 or past the limits, a coil value other than
// FF00/0000 (03).
using Request = std::variant<ReadRequest, WriteRequest, DeviceIdRequest, EchoRequest, Exception>;

Request DecodeRequest(std::string_view pdu);

// The answers' PDUs. function is the request's.
std::string ExceptionPdu(std::uint8_t function, Exception exception);
std::string RegistersPdu(std::uint8_t function, const std::vector<std::uint16_t>& words);
std::string BitsPdu(std::uint8_t function, const std::vector<bool>& bits);
// FC05 and FC06 echo the request; FC0F and FC10 answer the address and count.
std::string WrittenPdu(std::string_view requestPdu);

} // namespace quenlo::modbus
