/*
 * Builds the table from listen port and unit id to module index once, in the constructor, and
 * answers lookups from it afterwards. The constructor first places each module under its stated
 * unit and only then adds the extra units for ports with a single module. Each port also keeps the
 * modules as written, which serves the error messages, the single-module test and the printed map.
 */
#include "UnitMap.h"

#include <algorithm>
#include <stdexcept>

namespace quenlo::modbus {

namespace {

constexpr std::uint8_t SingleDeviceUnits[] = {0, 1, 255};

} // namespace

UnitMap::UnitMap(const std::vector<Entry>& modules, std::uint16_t mainPort) : mainPort_(mainPort) {
    for (const auto& [index, address] : modules) {
        // The number of modules overall decides, not the number on one port. A lone module without
        // a unit gets 1 on the main port.
        if (!address->unit && modules.size() > 1)
            throw std::invalid_argument(
                address->Written() +
                ": with several modules each needs its unit, unit=ID at the end of its line");
        const std::uint8_t id = address->unit ? address->unit->id : 1;
        const std::uint16_t port =
            address->unit && address->unit->listenPort ? *address->unit->listenPort : mainPort;
        Port& served = ports_[port];
        // Tests whether the slot is taken, not the index in it, so module index 0 counts as taken
        // too.
        if (served.units[id]) {
            std::string other;
            for (const auto& [unit, shown] : served.shown)
                if (unit == id)
                    other = shown;
            throw std::invalid_argument(other + " and " + address->Written() + " share unit " +
                                        std::to_string(id) + " on port " + std::to_string(port));
        }
        served.units[id] = index;
        served.shown.emplace_back(id, address->Written());
    }
    // Runs after all modules are placed, because only then is it known which ports have just one.
    // Done earlier, the added unit 1 could clash with a later module's own. A single module at
    // unit 7 ends up at 0, 1, 7 and 255.
    for (auto& [port, served] : ports_) {
        if (served.shown.size() != 1)
            continue;
        for (const std::uint8_t unit : SingleDeviceUnits)
            served.units[unit] = served.units[served.shown.front().first];
    }
}

// An unknown port and an unused unit both give an empty result. The unit is a byte and the array
// has 256 slots, so the index is always in range.
std::optional<std::size_t> UnitMap::Module(std::uint16_t port, std::uint8_t unit) const {
    const auto found = ports_.find(port);
    if (found == ports_.end())
        return std::nullopt;
    return found->second.units[unit];
}

// Ascending, as the map is sorted. The main port is among them only if a module is served on it.
std::vector<std::uint16_t> UnitMap::Ports() const {
    std::vector<std::uint16_t> ports;
    for (const auto& [port, served] : ports_)
        ports.push_back(port);
    return ports;
}

std::vector<std::string> UnitMap::Lines(const std::string& listenHost) const {
    std::vector<std::string> lines;
    // The gateway's own port first, then the others in order.
    std::vector<std::pair<std::uint16_t, const Port*>> ordered;
    // Key 0 stands for the main port so that it sorts first: with main port 1502 and another port
    // 503 the keys are 0 and 503. The loop below turns 0 back into the real port.
    for (const auto& [port, served] : ports_)
        ordered.emplace_back(port == mainPort_ ? 0 : port, &served);
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [key, entry] : ordered) {
        const Port& served = *entry;
        const std::uint16_t port = key == 0 ? mainPort_ : key;
        const std::string where = listenHost + ":" + std::to_string(port);
        if (served.shown.size() == 1) {
            const auto& [unit, shown] = served.shown.front();
            const std::string also =
                unit == 1 ? "units 0, 1, 255" : "units " + std::to_string(unit) + ", 0, 1, 255";
            lines.push_back(where + " " + also + ": " + shown);
            continue;
        }
        // Sorts a copy, since the method is const and the stored order is that of the module list.
        // Units are unique within a port, so the text never decides the order.
        auto byUnit = served.shown;
        std::sort(byUnit.begin(), byUnit.end());
        for (const auto& [unit, shown] : byUnit)
            lines.push_back(where + " unit " + std::to_string(unit) + ": " + shown);
    }
    return lines;
}

} // namespace quenlo::modbus
