#pragma once

#include <optional>
#include <string_view>

namespace quenlo::engine {

// The state of OUT4 in a module's reply to OUT4=?, OUT4=1 or OUT4=0: exactly "OUT4=1" is on,
// "OUT4=0" off. Anything else says no state, and no state is to be shown for it.
std::optional<bool> Out4State(std::string_view reply);

} // namespace quenlo::engine
