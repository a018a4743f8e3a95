#pragma once

#include "ModuleAddress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quenlo::engine {

// A site's inventory: one HOST[:PORT] a line, blanks around it ignored, `#` to the end of a line
// a comment, blank lines skipped. Throws std::invalid_argument "FILE:LINE: message" for a line
// that is not a module, and "FILE: message" for a file that cannot be read.
std::vector<ModuleAddress> ReadTargetsFile(const std::string& path, std::uint16_t defaultPort);

} // namespace quenlo::engine
