#pragma once

#include "ModuleAddress.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenlo::engine {

inline constexpr std::size_t MaxModuleName = 64;

// A site's inventory: one HOST[:PORT] a line, as on the command line. "#" starts a comment, on a
// line of its own or after the module; blank lines are skipped and the blanks around a module
// trimmed. "NAME = HOST[:PORT]" gives the module a name that outlives its address: 1 to
// MaxModuleName ASCII letters, digits, '-' and '_' (it becomes a topic level and a JSON text).
// A last word "unit=ID" or "unit=ID@PORT" gives the Modbus gateway's unit identifier for the
// module (1 to 247) and the gateway's listen port that serves it, when not its first one.
// A line that names no module, or more than one, or a bad name, is refused with
// std::invalid_argument "FILE:LINE: ..." (file as given, line counted from 1).
std::vector<ModuleAddress> ParseTargets(std::string_view text, const std::string& name,
                                        std::uint16_t defaultPort);

// The same for a file; an unreadable one throws std::invalid_argument "PATH: reason".
std::vector<ModuleAddress> ReadTargetsFile(const std::string& path, std::uint16_t defaultPort);

} // namespace quenlo::engine
