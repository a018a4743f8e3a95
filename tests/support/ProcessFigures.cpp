#include "ProcessFigures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own count (sanitizer/allocator_interface.h, not installed with GCC).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

std::uint64_t MemoryKiB(const std::string& process, const std::string& field) {
    const std::string path = "/proc/" + process + "/status";
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a field from matching a longer name that starts with it. stoull skips
        // the blanks and stops before "kB".
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)); // "VmRSS:	  3900 kB"
    }
    throw std::runtime_error("no " + field + " in " + path);
}

namespace {

// The inodes of the TCP sockets in that state whose local or remote end is 127.0.0.1:port.
std::set<std::string> TcpSockets(TcpState state, std::uint16_t port) {
    char end[16];
    std::snprintf(end, sizeof end, "0100007F:%04X", port);
    char wanted[4];
    std::snprintf(wanted, sizeof wanted, "%02X", static_cast<unsigned>(state));
    std::ifstream table("/proc/net/tcp");
    std::set<std::string> inodes;
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, got, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> got >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (got == wanted && (state == TcpState::Listen ? local : remote) == end)
            inodes.insert(inode);
    }
    return inodes;
}

} // namespace

bool HoldsTcpSocket(const std::string& process, TcpState state, std::uint16_t port) {
    const auto inodes = TcpSockets(state, port);
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + process + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9)))
            return true;
    }
    return false;
}

std::size_t OpenDescriptorCount(const std::string& process) {
    std::size_t count = 0;
    // The directory's own descriptor, open while it is listed, is not counted.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + process + "/fd"))
        ++count;
    // For another process the listing's descriptor belongs to this one, so nothing is subtracted.
    return process == "self" ? count - 1 : count;
}

std::size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks; // every arena's
#endif
}
