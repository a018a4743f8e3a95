#pragma once

#include "FileDescriptor.h"

#include <modbus/modbus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// libmodbus's client on 127.0.0.1: what a read or a write got, the words or bits, or the
// exception code the gateway answered (0 for a failure that is not one: a time-out, a closed
// connection).
class LibModbusClient {
public:
    LibModbusClient(std::uint16_t port, int unit);
    ~LibModbusClient();
    LibModbusClient(const LibModbusClient&) = delete;
    LibModbusClient& operator=(const LibModbusClient&) = delete;

    using Words = std::variant<std::vector<std::uint16_t>, int>;
    using Bits = std::variant<std::vector<bool>, int>;
    Words InputRegisters(int address, int count);
    Words HoldingRegisters(int address, int count);
    Bits Coils(int address, int count);
    Bits DiscreteInputs(int address, int count);
    // 0 when written, else the exception code (or -1 for another failure).
    int WriteCoil(int address, int value);
    int WriteRegister(int address, int value);
    int WriteCoils(int address, const std::vector<std::uint8_t>& values);
    int WriteRegisters(int address, const std::vector<std::uint16_t>& values);
    void SetUnit(int unit);

private:
    // One of libmodbus's reads, of words or of bits.
    using WordsReader = int (*)(modbus_t*, int, int, std::uint16_t*);
    using BitsReader = int (*)(modbus_t*, int, int, std::uint8_t*);
    Words ReadWords(WordsReader read, int address, int count);
    Bits ReadBits(BitsReader read, int address, int count);
    int Failure() const;
    modbus_t* context_;
};

// Whether the client's unit has a fresh sample (register 5 reads 0): the gateway serves it.
bool HasFreshSample(LibModbusClient& client);

// A plain TCP client for what no library sends: any bytes, pipelined frames, dribbles.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, const char* from = "127.0.0.1");
    void Send(const std::string& bytes);
    // One whole answer frame, or nothing once the connection is closed or after the timeout.
    std::optional<std::string>
    ReadFrame(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Whether the gateway closed the connection within the timeout (reading and dropping what
    // comes meanwhile).
    bool ClosedWithin(std::chrono::milliseconds timeout);
    int Fd() const { return fd_.get(); }

private:
    FileDescriptor fd_;
    std::string pending_;
};

// A request frame: transaction, unit, PDU.
std::string Frame(std::uint16_t transaction, std::uint8_t unit, const std::string& pdu);
std::string Hex(const std::string& bytes);
std::string Bytes(const std::string& hex);
