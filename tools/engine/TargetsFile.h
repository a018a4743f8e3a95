#pragma once

#include "ModuleAddress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quenlo::engine {

inline constexpr std::size_t MaxModuleName = 64;
// How long a file caught while it is written is read again before it is refused, and how often.
inline constexpr std::chrono::milliseconds TargetsSettleTime{2000};
inline constexpr std::chrono::milliseconds TargetsRereadEvery{100};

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

// A file whose last line has no line break is still being written (a writer that replaces the
// file by renaming is never caught so): its modules are not all there, and its last one may be
// cut ("hall-040 = 127.0" of "127.0.0.1").
class TargetsFileBeingWritten : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The file's text, whole, read again every TargetsRereadEvery while it is being written, for
// `settle` at most (`waiting` is told once when it starts to wait), then TargetsFileBeingWritten;
// with a settle of 0 it is read once. An unreadable file throws std::invalid_argument "PATH:
// reason". Blocks while it waits: for a program's start, before its loop runs.
std::string ReadTargetsText(const std::string& path,
                            std::chrono::milliseconds settle = TargetsSettleTime,
                            const std::function<void(const std::string&)>& waiting = nullptr);

// The modules of a file, its text read as ReadTargetsText reads it.
std::vector<ModuleAddress>
ReadTargetsFile(const std::string& path, std::uint16_t defaultPort,
                std::chrono::milliseconds settle = TargetsSettleTime,
                const std::function<void(const std::string&)>& waiting = nullptr);

} // namespace quenlo::engine
