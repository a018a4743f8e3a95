#pragma once

namespace quenlo::mqtt::BridgeExitCode {
inline constexpr int Stopped = 0;       // by SIGINT or SIGTERM, or after --help
inline constexpr int BrokerRefused = 1; // credentials, authorisation, TLS: trying again won't mend
inline constexpr int BadUsage = 2;
} // namespace quenlo::mqtt::BridgeExitCode
