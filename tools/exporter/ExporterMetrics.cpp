#include "ExporterMetrics.h"

#include "PrometheusText.h"

#include <dirent.h>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace quenlo::exporter {

using PrometheusText::Family;
using PrometheusText::Number;

namespace {

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double OpenDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return 0;
    double count = -1; // the directory's own descriptor
    while (readdir(directory) != nullptr)
        ++count;
    closedir(directory);
    return count - 2; // . and ..
}

} // namespace

void ExporterMetrics::RecordProbe(bool succeeded, std::chrono::nanoseconds duration) {
    (succeeded ? succeeded_ : failed_).fetch_add(1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(duration).count();
    for (std::size_t i = 0; i < BucketBounds.size(); ++i) {
        if (seconds <= BucketBounds[i]) {
            buckets_[i].fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    durationSumNs_.fetch_add(static_cast<std::uint64_t>(duration.count()),
                             std::memory_order_relaxed);
}

void ExporterMetrics::RecordRefusal(unsigned status) {
    for (std::size_t i = 0; i < RefusalStatuses.size(); ++i) {
        if (RefusalStatuses[i] == status)
            refusals_[i].fetch_add(1, std::memory_order_relaxed);
    }
}

std::string ExporterMetrics::Exposition(std::size_t probesInFlight) const {
    const auto succeeded = succeeded_.load(std::memory_order_relaxed);
    const auto failed = failed_.load(std::memory_order_relaxed);
    std::string text = Family("quenlo_exporter_probes_total", "counter",
                              "Probes answered, by result (success: quenlo_up 1).");
    text += "quenlo_exporter_probes_total{result=\"success\"} " + std::to_string(succeeded) + "\n";
    text += "quenlo_exporter_probes_total{result=\"failure\"} " + std::to_string(failed) + "\n";

    text +=
        Family("quenlo_exporter_probe_duration_seconds", "histogram", "How long each probe took.");
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < BucketBounds.size(); ++i) {
        cumulative += buckets_[i].load(std::memory_order_relaxed);
        text += "quenlo_exporter_probe_duration_seconds_bucket{le=\"" + Number(BucketBounds[i]) +
                "\"} " + std::to_string(cumulative) + "\n";
    }
    // Read apart from the buckets, the total may run ahead of them by the probes of that instant.
    const auto count = std::max(succeeded + failed, cumulative);
    text += "quenlo_exporter_probe_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count) +
            "\n";
    text += "quenlo_exporter_probe_duration_seconds_sum " +
            Number(static_cast<double>(durationSumNs_.load(std::memory_order_relaxed)) / 1e9) +
            "\n";
    text += "quenlo_exporter_probe_duration_seconds_count " + std::to_string(count) + "\n";

    text += Family("quenlo_exporter_refusals_total", "counter",
                   "Requests refused before reaching any module, by HTTP status.");
    for (std::size_t i = 0; i < RefusalStatuses.size(); ++i)
        text += "quenlo_exporter_refusals_total{status=\"" + std::to_string(RefusalStatuses[i]) +
                "\"} " + std::to_string(refusals_[i].load(std::memory_order_relaxed)) + "\n";

    text += Family("quenlo_exporter_probes_in_flight", "gauge", "Probes under way.");
    text += "quenlo_exporter_probes_in_flight " + std::to_string(probesInFlight) + "\n";
    text += Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    text += "process_resident_memory_bytes " + Number(ResidentBytes()) + "\n";
    text += Family("process_cpu_seconds_total", "counter",
                   "Total user and system CPU time spent in seconds.");
    text += "process_cpu_seconds_total " + Number(CpuSeconds()) + "\n";
    text += Family("process_open_fds", "gauge", "Number of open file descriptors.");
    text += "process_open_fds " + Number(OpenDescriptors()) + "\n";
    return text;
}

} // namespace quenlo::exporter
