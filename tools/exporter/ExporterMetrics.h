#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quenlo::exporter {

// The exporter's own figures for /metrics: probes by result, their durations in a fixed
// histogram, refusals by status, the password checks made, its build, and the standard process
// metrics. One for the process, shared by its loops (the figures are their sums), with the
// probes each loop answered besides. Fixed in size however long it runs; safe to update from any
// thread.
class ExporterMetrics {
public:
    explicit ExporterMetrics(std::size_t loops = 1);
    // By the loop (0 to loops - 1) that answered it.
    void RecordProbe(std::size_t loop, bool succeeded, std::chrono::nanoseconds duration);
    void RecordRefusal(unsigned status);
    void RecordPasswordCheck(); // one bcrypt check made
    std::string Exposition(std::size_t probesInFlight) const;

private:
    static constexpr std::array<double, 12> BucketBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                         0.1,   0.25,   0.5,   1.0,  2.5,   5.0};
    static constexpr std::array<unsigned, 5> RefusalStatuses{400, 401, 403, 404, 503};

    std::atomic<std::uint64_t> succeeded_{0};
    std::atomic<std::uint64_t> failed_{0};
    std::array<std::atomic<std::uint64_t>, BucketBounds.size()> buckets_{}; // not cumulative
    std::atomic<std::uint64_t> durationSumNs_{0};
    std::array<std::atomic<std::uint64_t>, RefusalStatuses.size()> refusals_{};
    std::atomic<std::uint64_t> passwordChecks_{0};
    std::size_t loops_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> byLoop_; // probes answered, per loop
};

} // namespace quenlo::exporter
