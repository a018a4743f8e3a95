/*
 * Builds the text of the process metrics afresh at each call, from /proc/self/stat, the listing of
 * /proc/self/fd and system calls for CPU time, limits and clocks. The stat file is read once per
 * call, so the memory sizes and the start time come from the same reading. Nothing is kept between
 * calls.
 */
#include "ProcessMetrics.h"

#include "PrometheusText.h"

#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace quenlo::exporter {

using PrometheusText::Family;
using PrometheusText::Number;

namespace {

// The fields of /proc/self/stat after the program's name, from field 3 (state) on.
std::vector<std::string> StatFields() {
    std::ifstream file("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The program's name may itself hold spaces and brackets, so the last bracket ends it: "12 (a)
    // b) S 1" leaves the fields S and 1.
    const std::size_t nameEnd = text.rfind(')');
    std::vector<std::string> fields;
    if (nameEnd == std::string::npos)
        return fields;
    std::istringstream rest(text.substr(nameEnd + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// Fields are numbered from 1 as in the stat line and the list begins at field 3, so field 23 is at
// index 20. A missing field counts as 0.
double StatField(const std::vector<std::string>& fields, std::size_t number) {
    return number - 3 < fields.size() ? std::stod(fields[number - 3]) : 0;
}

// The boot's wall-clock time from the two clocks, not /proc/stat: the unit's ProcSubset=pid hides
// every /proc file but the processes'.
double BootTime() {
    timespec now{};
    timespec sinceBoot{};
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    // The nanosecond part may be negative, which the sum allows for: 100.2 s less 40.7 s is 60 -
    // 0.5 = 59.5.
    return static_cast<double>(now.tv_sec - sinceBoot.tv_sec) +
           static_cast<double>(now.tv_nsec - sinceBoot.tv_nsec) / 1e9;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // RUSAGE_SELF covers all threads of the process.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double OpenDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return 0;
    // With three descriptors open besides the directory's, six entries are read: -1 + 6 - 2 = 3.
    double count = -1; // the directory's own descriptor
    while (readdir(directory) != nullptr)
        ++count;
    closedir(directory);
    return count - 2; // . and ..
}

double MaxDescriptors() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit, which is the one that makes an open fail.
    return static_cast<double>(limit.rlim_cur);
}

std::string Sample(const char* name, const char* type, const char* help, double value) {
    return Family(name, type, help) + name + " " + Number(value) + "\n";
}

} // namespace

std::string ProcessExposition() {
    const auto fields = StatFields();
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    // The units differ: field 23 is in bytes, field 24 in pages, field 22 in clock ticks since
    // boot, so 1000 ticks at 100 a second mean 10 s after it.
    return Sample("process_cpu_seconds_total", "counter",
                  "Total user and system CPU time spent in seconds.", CpuSeconds()) +
           Sample("process_open_fds", "gauge", "Number of open file descriptors.",
                  OpenDescriptors()) +
           Sample("process_max_fds", "gauge", "Maximum number of open file descriptors.",
                  MaxDescriptors()) +
           Sample("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
                  StatField(fields, 23)) +
           Sample("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                  StatField(fields, 24) * page) +
           Sample("process_start_time_seconds", "gauge",
                  "Start time of the process since unix epoch in seconds.",
                  BootTime() + StatField(fields, 22) / ticks);
}

} // namespace quenlo::exporter
