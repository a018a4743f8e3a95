#pragma once

#include <cstdint>

namespace quenlo::common {

// The port a module listens on unless told otherwise: the one a host given without :PORT means,
// and the simulator's.
inline constexpr std::uint16_t DefaultModulePort = 2000;

} // namespace quenlo::common
