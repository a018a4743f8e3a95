#pragma once

#include <cstddef>
#include <sys/types.h>

// What the system says a running process costs, read from /proc; throws std::runtime_error when
// the process is gone.

// Resident memory (VmRSS) in KiB.
std::size_t ResidentKiB(pid_t pid);
// CPU time used so far, user and system, in clock ticks (sysconf(_SC_CLK_TCK) per second).
long CpuTicks(pid_t pid);
// The same for the calling thread alone.
long ThisThreadCpuTicks();
