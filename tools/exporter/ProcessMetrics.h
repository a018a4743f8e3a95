#pragma once

#include <string>

namespace quenlo::exporter {

// The standard process metrics every Prometheus exporter gives (process_start_time_seconds,
// process_cpu_seconds_total, process_max_fds, process_open_fds, process_virtual_memory_bytes,
// process_resident_memory_bytes), read from /proc at each scrape.
std::string ProcessExposition();

} // namespace quenlo::exporter
