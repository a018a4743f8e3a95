/*
 * Parses the command line's module texts into the inventory source, then has the engine read the
 * whole inventory, targets file included.
 */
#include "ModuleList.h"

#include "ModulePort.h"
#include "TargetsFile.h"

#include <iostream>

namespace quenlo::command_line {

std::vector<engine::ModuleAddress> ReadModuleList(const ModuleOptionTexts& texts,
                                                  const std::string& program,
                                                  engine::InventorySource& source) {
    // These are appended to what the source already holds, so a source passed in twice would carry
    // its modules twice.
    for (const auto& text : texts.modules)
        source.commandLineModules.push_back(
            engine::ParseModuleAddress(text, common::DefaultModulePort));
    source.targetsFile = texts.targetsFile;
    return engine::ReadInventory(source, engine::TargetsSettleTime,
                                 [&program](const std::string& waiting) {
                                     std::cerr << program << ": " << waiting << std::endl;
                                 });
}

} // namespace quenlo::command_line
