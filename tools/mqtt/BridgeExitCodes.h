#pragma once

namespace quenlo::mqtt::BridgeExitCode {
inline constexpr int Stopped = 0; // by SIGINT or SIGTERM, or after --help
// The broker refused for good (credentials, authorisation, certificates), or the loop stopped.
inline constexpr int Failed = 1;
inline constexpr int BadUsage = 2;
} // namespace quenlo::mqtt::BridgeExitCode
