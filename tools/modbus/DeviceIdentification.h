#pragma once

#include "ModbusPdu.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quenlo::modbus {

// FC2B/0E, read device identification, for one unit: basic objects 0 vendor, 1 product code,
// 2 revision; regular 4 product name, 5 model name (the module's HOST:PORT), 6 user application
// name (the module's inventory name, or HOST:PORT without one). Stream reads (codes 1 to 3)
// start at the asked object, or at 0 when it is not one of the category; code 4 reads one
// object, 02 when there is none.
struct DeviceObjects {
    std::vector<std::pair<std::uint8_t, std::string>> objects; // by id, ascending
};

DeviceObjects ModuleObjects(const std::string& revision, const std::string& moduleName,
                            const std::string& moduleAddress);

std::variant<std::string, Exception> DeviceIdentificationPdu(const DeviceObjects& objects,
                                                             const DeviceIdRequest& request);

} // namespace quenlo::modbus
