#pragma once

#include <string>

namespace quenlo::exporter {

// The path of a request target as the client wrote it (before any decoding, query included).

// Whether its decoded form holds a NUL: such a path names no page, whatever precedes the NUL.
bool HoldsEscapedNul(const std::string& rawTarget);

// The path, percent escapes kept and every byte outside printable ASCII escaped in turn, so that
// an answer naming it stays one line of plain ASCII.
std::string PrintablePath(const std::string& rawTarget);

} // namespace quenlo::exporter
