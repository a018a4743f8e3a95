#include "ProcessFigures.h"

#include <filesystem>
#include <fstream>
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
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)); // "VmRSS:	  3900 kB"
    }
    throw std::runtime_error("no " + field + " in " + path);
}

std::size_t OpenDescriptorCount(const std::string& process) {
    std::size_t count = 0;
    // The directory's own descriptor, open while it is listed, is not counted.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + process + "/fd"))
        ++count;
    return process == "self" ? count - 1 : count;
}

std::size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks; // every arena's
#endif
}
