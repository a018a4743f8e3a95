#pragma once

#include "AllowList.h"
#include "Inventory.h"
#include "ModuleAddress.h"
#include "ModulePool.h"
#include "ModuleRegisters.h"
#include "ParsedCommandLine.h"
#include "SwitchGap.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace quenlo::modbus {

struct GatewayOptions {
    sockaddr_storage listen{}; // 127.0.0.1:502 unless told otherwise
    engine::AllowList allow;   // the clients that may connect; empty: any (loopback only)
    bool commands = false;
    std::chrono::milliseconds switchGap = engine::DefaultSwitchGap;
    StaleAnswer staleAnswer = StaleAnswer::Exception;
    std::size_t maxClients = 2048;
    std::chrono::milliseconds idleTimeout{60000};
    double everySeconds = 10;
    std::optional<double> spreadSeconds;
    engine::SessionLimits limits;
    engine::InventorySource inventory;          // where `modules` came from, read again on SIGHUP
    std::vector<engine::ModuleAddress> modules; // --targets first, then the command line's
};

using ParsedGatewayCommandLine = common::ParsedCommandLine<GatewayOptions>;

ParsedGatewayCommandLine ParseGatewayCommandLine(int argc, const char* const* argv);

} // namespace quenlo::modbus
