#pragma once

namespace quenlo::common {

// What a script or a service manager can tell apart, alike for every program; a program adds its
// own codes from 3 up.
namespace ExitCode {
inline constexpr int Success = 0;  // done, or stopped by SIGINT or SIGTERM, or --help/--version
inline constexpr int Failed = 1;   // a failure at run time: the system refused, a loop stopped
inline constexpr int BadUsage = 2; // a bad command line, argument or configuration file
} // namespace ExitCode

} // namespace quenlo::common
