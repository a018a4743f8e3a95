#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Figures of a running process read from /proc; `process` is "self" or a process id. Each throws
// std::runtime_error when the process or the figure cannot be read.

// A "Vm..." line of /proc/PROCESS/status in kibibytes: VmRSS now, VmHWM the peak so far.
std::uint64_t MemoryKiB(const std::string& process, const std::string& field);

// The entries of /proc/PROCESS/fd.
std::size_t OpenDescriptorCount(const std::string& process);

// The states of the system's TCP table (/proc/net/tcp) that tests wait for.
enum class TcpState { SynSent = 0x02, Listen = 0x0A };

// Whether the process holds an IPv4 TCP socket in that state whose local port (for Listen) or
// remote port (for SynSent) on 127.0.0.1 is `port`: it listens there, or connects there.
bool HoldsTcpSocket(const std::string& process, TcpState state, std::uint16_t port);

// The bytes this process has allocated and not freed, as its allocator counts them (the
// sanitizer's own allocator in a build under one): what the program holds, whatever of it is
// resident.
std::size_t HeapBytesInUse();
