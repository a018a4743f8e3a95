/*
 * Builds the reply to a read device identification request from a table of id and text pairs.
 * ModuleObjects fills that table for one module, and DeviceIdentificationPdu encodes it, either as
 * one object or as a run of objects that ends at the category's last id or where the PDU is full.
 * The encoder keeps no state: a client that is told more follows asks again from the object id it
 * was given.
 */
#include "DeviceIdentification.h"

#include "ModbusFrame.h"

namespace quenlo::modbus {

namespace {

// Regular identification, stream and individual access.
constexpr std::uint8_t Conformity = 0x82;
constexpr std::size_t HeaderBytes = 7; // function, MEI, code, conformity, more, next, count
// At this limit the six objects of ModuleObjects take at most 8 + 15 + 66 + 25 + 66 + 66 = 246
// bytes with their id and length bytes. With the 7 header bytes that is 253, just what one PDU
// holds.
constexpr std::size_t MaxObjectText = 64;

// The highest object id of each stream category: basic, regular, extended.
constexpr std::uint8_t LastOfCategory[] = {0x02, 0x7F, 0xFF};

} // namespace

DeviceObjects ModuleObjects(const std::string& revision, const std::string& moduleName,
                            const std::string& moduleAddress) {
    const auto shown = [](const std::string& text) { return text.substr(0, MaxObjectText); };
    return {{
        {0x00, "Quenlo"},
        {0x01, "quenlo-modbus"},
        {0x02, shown(revision)},
        {0x04, "Quenlo LM335 I/O module"},
        {0x05, shown(moduleAddress)},
        {0x06, shown(moduleName.empty() ? moduleAddress : moduleName)},
    }};
}

std::variant<std::string, Exception> DeviceIdentificationPdu(const DeviceObjects& objects,
                                                             const DeviceIdRequest& request) {
    std::string pdu;
    pdu += static_cast<char>(Function::EncapsulatedInterface);
    pdu += static_cast<char>(ReadDeviceIdentification);
    pdu += static_cast<char>(request.readCode);
    pdu += static_cast<char>(Conformity);
    if (request.readCode == 4) {
        for (const auto& [id, text] : objects.objects) {
            if (id == request.objectId) {
                pdu += '\0'; // no more follows
                pdu += '\0';
                pdu += '\1';
                pdu += static_cast<char>(id);
                pdu += static_cast<char>(text.size());
                return pdu + text;
            }
        }
        return Exception::IllegalDataAddress;
    }
    // Code 4 has returned above, so codes 1 to 3 give indexes 0 to 2; any other code would read
    // outside the table.
    const std::uint8_t last = LastOfCategory[request.readCode - 1];
    bool known = false;
    for (const auto& [id, text] : objects.objects)
        known = known || (id == request.objectId && id <= last);
    // With code 1 and object 4, the id lies past 0x02, so the listing restarts at 0.
    const std::uint8_t first = known ? request.objectId : 0;
    std::string listed;
    std::uint8_t count = 0;
    std::uint8_t next = 0;
    bool more = false;
    for (const auto& [id, text] : objects.objects) {
        if (id < first || id > last)
            continue;
        // The 2 counts the object's id and length bytes. An object goes in whole or is left for
        // the next request, which starts at its id.
        if (HeaderBytes + listed.size() + 2 + text.size() > MaxPduSize) {
            more = true;
            next = id;
            break;
        }
        listed += static_cast<char>(id);
        listed += static_cast<char>(text.size());
        listed += text;
        ++count;
    }
    pdu += static_cast<char>(more ? 0xFF : 0x00);
    pdu += static_cast<char>(next);
    pdu += static_cast<char>(count);
    return pdu + listed;
}

} // namespace quenlo::modbus
