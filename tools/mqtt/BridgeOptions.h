#pragma once

#include "BrokerSettings.h"
#include "ModuleAddress.h"
#include "ModulePool.h"
#include "ParsedCommandLine.h"
#include "SwitchGap.h"

#include <chrono>
#include <functional>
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
    std::optional<std::string> targetsFile;
    std::vector<engine::ModuleAddress> commandLineModules;
};

using ParsedBridgeCommandLine = common::ParsedCommandLine<BridgeOptions>;

ParsedBridgeCommandLine ParseBridgeCommandLine(int argc, const char* const* argv);

// The modules of --targets (read now, a file being written waited for `settle` as
// engine::ReadTargetsText waits) and of the command line, checked as at start: names in UTF-8,
// one ID per module, at least one. Throws std::invalid_argument saying what is wrong
// (engine::TargetsFileBeingWritten for a file still cut short).
std::vector<engine::ModuleAddress>
ReadInventory(const BridgeOptions& options, std::chrono::milliseconds settle,
              const std::function<void(const std::string&)>& waiting = nullptr);

} // namespace quenlo::mqtt
