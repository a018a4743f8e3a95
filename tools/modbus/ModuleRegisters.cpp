/*
 * Answers reads of one module's map from its latest readings, and checks writes against that map.
 * Status and Out4Fresh decide separately whether the temperature and OUT4 can still be vouched
 * for; Registers and Bits then check the range, refuse or substitute stale measurements, and cut
 * the requested part out of a complete image. An instance holds a reference to the readings and
 * one fixed time, so all the values of one answer are judged at the same moment. WrittenOut4 needs
 * no readings and is static.
 */
#include "ModuleRegisters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace quenlo::modbus {

namespace {

constexpr std::uint16_t NeverAge = 0xFFFF;
constexpr std::uint16_t MissingTemperature = 0x8000; // int16's lowest, no temperature
constexpr std::uint16_t MissingOut4 = 0xFFFF;
constexpr std::uint16_t BitCount[] = {1, 3}; // coils, discrete inputs
constexpr std::uint16_t FirstStatusRegister = 4;

// Negative values are sent in two's complement: -5.25 becomes -525, or 0xFDF3. The lower clamp is
// -32767 and not -32768, so no measured value can look like MissingTemperature. 400 degrees is
// sent as 32767.
std::uint16_t Hundredths(double celsius) {
    const double scaled = std::round(celsius * 100);
    return static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::clamp(scaled, -32767.0, 32767.0)));
}

std::uint32_t FloatBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Stops at 65534, which keeps 65535 free for NeverAge: an age of 70000 s reads 65534. The
// comparison is made in the caller's wider type, before the narrowing cast could wrap.
template <typename Count> std::uint16_t Capped(Count value) {
    return static_cast<std::uint16_t>(std::min<Count>(value, 0xFFFE));
}

} // namespace

// The readings are not copied, so they must outlive this object.
ModuleRegisters::ModuleRegisters(const ModuleReadings& readings, engine::Clock::time_point now,
                                 engine::Clock::duration staleAfter, StaleAnswer staleAnswer)
    : readings_(readings), now_(now), staleAfter_(staleAfter), staleAnswer_(staleAnswer) {}

// Several conditions can hold at once and the first match wins, so the order is part of the
// result: an offline module reports Offline however old its sample is. A sample exactly staleAfter
// old is still fresh. Fresh implies that a temperature is present, which Registers relies on.
SampleStatus ModuleRegisters::Status() const {
    if (!readings_.everAnswered)
        return SampleStatus::NeverAnswered;
    if (!readings_.online)
        return SampleStatus::Offline;
    if (readings_.lastReplyNotANumber)
        return SampleStatus::NotANumber;
    if (!readings_.temperature || now_ - readings_.temperatureAt > staleAfter_)
        return SampleStatus::Stale;
    return SampleStatus::Fresh;
}

bool ModuleRegisters::TemperatureFresh() const {
    return Status() == SampleStatus::Fresh;
}

// OUT4 has its own timestamp, so it can be fresh while the temperature is stale or its last reply
// was not a number. True implies that out4 holds a value.
bool ModuleRegisters::Out4Fresh() const {
    return readings_.online && readings_.out4 && now_ - readings_.out4At <= staleAfter_;
}

std::variant<std::vector<std::uint16_t>, Exception>
ModuleRegisters::Registers(std::uint16_t address, std::uint16_t count) const {
    // The sum is computed as int and cannot wrap: address 65535 with count 2 gives 65537 and is
    // refused.
    if (address + count > RegisterCount)
        return Exception::IllegalDataAddress;
    const SampleStatus status = Status();
    const bool temperature = status == SampleStatus::Fresh;
    const bool out4 = Out4Fresh();
    const bool measures = address < FirstStatusRegister;
    // Of registers 0 to 3 only register 1 is not temperature, so a read starting below 4 misses
    // the temperature only if it is register 1 alone. Address 1 with count 2 reaches register 2
    // and does ask for it.
    const bool asksTemperature = measures && (address != Out4Register || count > 1);
    // True when the range covers register 1: address 0 with count 1 ends before it, with count 2
    // it includes it.
    const bool asksOut4 = address <= Out4Register && address + count > Out4Register;
    // One stale measurement in the range refuses the whole read. Reads from register 4 on are
    // never refused here, so a client can still learn why a module is silent.
    if (staleAnswer_ == StaleAnswer::Exception &&
        ((asksTemperature && !temperature) || (asksOut4 && !out4)))
        return Exception::GatewayTargetFailedToRespond;

    const std::uint32_t floatBits =
        FloatBits(temperature ? static_cast<float>(*readings_.temperature)
                              : std::numeric_limits<float>::quiet_NaN());
    // Reported whatever the status is, so it keeps growing from the last good sample while a
    // module is offline.
    const auto age = readings_.temperature
                         ? Capped(std::chrono::duration_cast<std::chrono::seconds>(
                                      now_ - readings_.temperatureAt)
                                      .count())
                         : NeverAge;
    // The whole image is built and the range cut from it. The optionals are read only behind their
    // freshness flags. The failure register shows None while the module is online, even if an
    // earlier failure is still recorded. A count of 70000 samples is split into 1 and 4464.
    const std::uint16_t all[RegisterCount] = {
        temperature ? Hundredths(*readings_.temperature) : MissingTemperature,
        out4 ? static_cast<std::uint16_t>(*readings_.out4 ? 1 : 0) : MissingOut4,
        static_cast<std::uint16_t>(floatBits >> 16),
        static_cast<std::uint16_t>(floatBits & 0xFFFF),
        age,
        static_cast<std::uint16_t>(status),
        static_cast<std::uint16_t>(readings_.online ? engine::FailureCode::None
                                                    : readings_.failure),
        Capped(readings_.roundTrip.count()),
        static_cast<std::uint16_t>(readings_.samples >> 16),
        static_cast<std::uint16_t>(readings_.samples & 0xFFFF),
    };
    return std::vector<std::uint16_t>(all + address, all + address + count);
}

std::variant<std::vector<bool>, Exception> ModuleRegisters::Bits(Table table, std::uint16_t address,
                                                                 std::uint16_t count) const {
    const bool coils = table == Table::Coils;
    if (address + count > BitCount[coils ? 0 : 1])
        return Exception::IllegalDataAddress;
    // A bit has no value to spare for "unknown": OUT4 unvouched for is 0x0B either way.
    if (address == 0 && !Out4Fresh())
        return Exception::GatewayTargetFailedToRespond;
    // Coils use the first entry of the same image as discrete inputs. A read starting at input 1
    // gets here with OUT4 possibly unknown, hence the check before its value is read.
    const bool all[3] = {Out4Fresh() && *readings_.out4, readings_.online, TemperatureFresh()};
    return std::vector<bool>(all + address, all + address + count);
}

std::variant<bool, Exception> ModuleRegisters::WrittenOut4(const WriteRequest& request) {
    const std::uint16_t wanted =
        request.table == Table::Coils ? 0 : Out4Register; // the one writable address
    // Requiring the end to be one past the writable address allows exactly one value. An empty
    // list or a longer write is refused here, so front() below has an element to return.
    const std::size_t end = request.address + request.values.size();
    if (request.address != wanted || end != wanted + 1u) {
        // Inside the map but not writable, or outside it: 02 either way.
        return Exception::IllegalDataAddress;
    }
    if (request.values.front() > 1)
        return Exception::IllegalDataValue;
    return request.values.front() == 1;
}

} // namespace quenlo::modbus
