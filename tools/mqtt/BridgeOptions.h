#pragma once

#include "BrokerSettings.h"
#include "Inventory.h"
#include "ModuleAddress.h"
#include "ModulePool.h"
#include "ParsedCommandLine.h"
#include "SwitchGap.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::mqtt {

struct BridgeOptions {
    BrokerSettings broker;
    double everySeconds = 10;            // --every's default until read
    std::optional<double> spreadSeconds; // the sampler's default when not given
    std::string prefix = "quenlo";
    std::optional<std::string> discoveryPrefix; // set by --ha-discovery
    bool commands = false;
    // The least time between two OUT4 commands sent to one module (engine's SwitchGap).
    std::chrono::milliseconds switchGap = engine::DefaultSwitchGap;
    engine::SessionLimits limits;
    std::vector<engine::ModuleAddress> modules; // --targets first, then the command line's
    engine::InventorySource inventory;          // where `modules` came from, read again on SIGHUP
};

using ParsedBridgeCommandLine = common::ParsedCommandLine<BridgeOptions>;

ParsedBridgeCommandLine ParseBridgeCommandLine(int argc, const char* const* argv);

// The bridge's own rules on an inventory read (engine::ReadInventory): one topic ID per module,
// and none the bridge's own. Throws std::invalid_argument saying which modules clash.
void CheckTopicIds(const std::vector<engine::ModuleAddress>& modules);

} // namespace quenlo::mqtt
