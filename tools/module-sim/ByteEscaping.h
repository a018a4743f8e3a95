#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlo::sim {

// Control bytes (below 0x20, and 0x7F) as \xNN; every other byte unchanged. Keeps a text that
// goes back on the wire on one line.
std::string EscapeControlBytes(std::string_view bytes);

// Control bytes, bytes above 0x7F, the backslash and the double quote escaped, so that a log line
// stays plain ASCII whatever crossed the wire. Past maxShown bytes the rest is summarised by the
// total length.
std::string EscapeForLog(std::string_view bytes, std::size_t maxShown = 200);

} // namespace quenlo::sim
