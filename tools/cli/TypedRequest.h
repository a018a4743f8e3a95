#pragma once

#include <string>

namespace quenlo::cli {

// A request as typed (a command-line argument or a line of standard input, UTF-8) as it goes on
// the wire: Windows-1252, without its NUL. Throws std::invalid_argument, quoting it, when it is
// not name=value, is not strict UTF-8 of characters Windows-1252 has, or holds a U+0000 that
// would end it early on the wire.
std::string TypedRequest(const std::string& typed);

} // namespace quenlo::cli
