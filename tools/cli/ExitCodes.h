#pragma once

namespace quenlo::cli {

// What a script calling quenlo-cli can tell apart.
namespace ExitCode {
inline constexpr int Success = 0;
inline constexpr int Unexpected = 1;     // the system refused what never fails (epoll...)
inline constexpr int BadUsage = 2;       // bad command line, argument or output file
inline constexpr int NotConnected = 3;   // refused, time-out, unknown host, no greeting
inline constexpr int ExchangeFailed = 4; // read time-out, module closed, line too long, write
inline constexpr int LogUnwritable = 5;  // watch: a row could not be written (disk full...)
} // namespace ExitCode

} // namespace quenlo::cli
