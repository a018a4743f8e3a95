/*
 * Reads a process's memory and processor use from the text files under /proc. The public functions
 * pick a file, load it whole and take the numbers from it by label or by field position.
 */
#include "ProcessStats.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

std::string ReadProcFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string ProcFile(pid_t pid, const char* name) {
    return ReadProcFile("/proc/" + std::to_string(pid) + "/" + name);
}

long StatCpuTicks(const std::string& stat) {
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number < 14; ++number) {
        fields >> field;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return user + system;
}

} // namespace

std::size_t ResidentKiB(pid_t pid) {
    std::istringstream status(ProcFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // stoul skips the blanks after the label and stops at the unit: "VmRSS:  1234 kB"
            // gives 1234.
            return std::stoul(line.substr(6));
        }
    }
    // A zombie has a status file but no such line, so it ends here as well.
    throw std::runtime_error("no VmRSS for process " + std::to_string(pid));
}

long CpuTicks(pid_t pid) {
    return StatCpuTicks(ProcFile(pid, "stat"));
}

long ThisThreadCpuTicks() {
    // The kernel resolves thread-self to whichever thread opens the file, so this must run on the
    // thread being measured.
    return StatCpuTicks(ReadProcFile("/proc/thread-self/stat"));
}
