#pragma once

#include "Inventory.h"
#include "ModuleOptions.h"

#include <string>
#include <vector>

// The daemons' module list, read from the module options (Linux only: it stands on the engine's
// inventory).
namespace quenlo::command_line {

// The modules of the command line and of --targets, kept in `source` for the reloads; a targets
// file caught while written is waited for, said on standard error as "PROGRAM: waiting...".
std::vector<engine::ModuleAddress> ReadModuleList(const ModuleOptionTexts& texts,
                                                  const std::string& program,
                                                  engine::InventorySource& source);

} // namespace quenlo::command_line
