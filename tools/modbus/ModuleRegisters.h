#pragma once

#include "EventLoop.h"
#include "FailureCode.h"
#include "ModbusPdu.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace quenlo::modbus {

// What the gateway knows of one module, from its answers alone.
struct ModuleReadings {
    std::optional<double> temperature; // of the last good sample
    engine::Clock::time_point temperatureAt;
    std::optional<bool> out4; // as the module last answered OUT4=?
    engine::Clock::time_point out4At;
    bool everAnswered = false;
    bool online = false;              // the latest exchange succeeded
    bool lastReplyNotANumber = false; // the latest Temp=? reply held no temperature
    engine::FailureCode failure = engine::FailureCode::None; // of the latest failed exchange
    std::chrono::milliseconds roundTrip{0};                  // of the latest exchange
    std::uint32_t samples = 0;                               // Temp=? answered since start
};

// Register 5.
enum class SampleStatus : std::uint16_t {
    Fresh = 0,
    Stale = 1,
    Offline = 2,
    NeverAnswered = 3,
    NotANumber = 4,
};

// What a read of a measurement gets while the module cannot vouch for it.
enum class StaleAnswer {
    Exception, // 0x0B
    Sentinel,  // 0x8000, NaN, 0xFFFF in the registers; the bits keep 0x0B
};

// The default map, read at one moment: the words and bits of a read, or its exception.
//   registers (FC03 and FC04 alike): 0 temperature x 100 (int16), 1 OUT4, 2-3 temperature
//   (float32, high word first), 4 age of the temperature (s, 65535 never), 5 status, 6 failure
//   code, 7 round trip (ms), 8-9 samples (uint32, high word first)
//   coil 0: OUT4; discrete inputs: 0 OUT4, 1 module online, 2 temperature fresh
// Registers 0-3, coil 0 and discrete input 0 are measurements: a module offline, never
// answered, or whose sample is older than staleAfter, gets 0x0B for them (or sentinels).
class ModuleRegisters {
public:
    static constexpr std::uint16_t RegisterCount = 10;
    static constexpr std::uint16_t Out4Register = 1;

    ModuleRegisters(const ModuleReadings& readings, engine::Clock::time_point now,
                    engine::Clock::duration staleAfter, StaleAnswer staleAnswer);

    SampleStatus Status() const;
    std::variant<std::vector<std::uint16_t>, Exception> Registers(std::uint16_t address,
                                                                  std::uint16_t count) const;
    std::variant<std::vector<bool>, Exception> Bits(Table table, std::uint16_t address,
                                                    std::uint16_t count) const;

    // A write's checks against the map: only coil 0 and holding register 1 can be written, with
    // 0 or 1. The OUT4 state it asks for, or its exception (02 outside or not writable, 03 a
    // value other than 0/1).
    static std::variant<bool, Exception> WrittenOut4(const WriteRequest& request);

private:
    bool TemperatureFresh() const;
    bool Out4Fresh() const;

    const ModuleReadings& readings_;
    const engine::Clock::time_point now_;
    const engine::Clock::duration staleAfter_;
    const StaleAnswer staleAnswer_;
};

} // namespace quenlo::modbus
