#pragma once

#include "AllowList.h"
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
    std::optional<std::string> targetsFile;
    std::vector<engine::ModuleAddress> commandLineModules;
    std::vector<engine::ModuleAddress> modules; // --targets first, then the command line's
};

using ParsedGatewayCommandLine = common::ParsedCommandLine<GatewayOptions>;

ParsedGatewayCommandLine ParseGatewayCommandLine(int argc, const char* const* argv);

// The modules of --targets (read now) and of the command line, checked as at start: at least
// one, no address twice. Throws std::invalid_argument saying what is wrong.
std::vector<engine::ModuleAddress> ReadInventory(const GatewayOptions& options);

} // namespace quenlo::modbus
