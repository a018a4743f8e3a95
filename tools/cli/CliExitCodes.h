#pragma once

#include "ExitCodes.h"

namespace quenlo::cli {

// What a script calling quenlo-cli can tell apart: the common codes, then the cli's own.
namespace ExitCode {
using common::ExitCode::BadUsage; // bad command line, argument or output file
using common::ExitCode::Success;
inline constexpr int Unexpected = common::ExitCode::Failed; // the system refused (epoll...)
inline constexpr int NotConnected = 3;   // refused, time-out, unknown host, no greeting
inline constexpr int ExchangeFailed = 4; // read time-out, module closed, line too long, write
inline constexpr int LogUnwritable = 5;  // watch: a row could not be written (disk full...)
} // namespace ExitCode

} // namespace quenlo::cli
