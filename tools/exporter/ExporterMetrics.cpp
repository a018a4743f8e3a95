/*
 * Counts probes, refusals and password checks, and renders the counts as Prometheus text on
 * request. The recording methods only add to atomics, without a lock, so the exporter's loops can
 * call them side by side. The exposition loads the counters one after another, so a page is not a
 * snapshot of a single instant, and the histogram's total is adjusted to stay consistent with its
 * buckets.
 */
#include "ExporterMetrics.h"

#include "ProcessMetrics.h"
#include "PrometheusText.h"

#include <algorithm>

namespace quenlo::exporter {

using PrometheusText::Family;
using PrometheusText::Number;

// make_unique value-initialises the array, so each loop's counter starts at 0.
ExporterMetrics::ExporterMetrics(std::size_t loops)
    : loops_(loops), byLoop_(std::make_unique<std::atomic<std::uint64_t>[]>(loops)) {}

void ExporterMetrics::RecordProbe(std::size_t loop, bool succeeded,
                                  std::chrono::nanoseconds duration) {
    // An index out of range skips only the count by loop; the probe still enters the totals and
    // the histogram.
    if (loop < loops_)
        byLoop_[loop].fetch_add(1, std::memory_order_relaxed);
    (succeeded ? succeeded_ : failed_).fetch_add(1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(duration).count();
    for (std::size_t i = 0; i < BucketBounds.size(); ++i) {
        // Only the first bucket that fits is raised, which needs bounds in ascending order;
        // Exposition does the adding up. With bounds of 0.1, 0.5 and 1, a probe of 0.3 s would
        // raise the second alone. One slower than the last bound raises none and shows only under
        // "+Inf".
        if (seconds <= BucketBounds[i]) {
            buckets_[i].fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    // Summed in whole nanoseconds, so that an integer addition is enough. The duration must not be
    // negative: the unsigned cast would make it a huge number.
    durationSumNs_.fetch_add(static_cast<std::uint64_t>(duration.count()),
                             std::memory_order_relaxed);
}

void ExporterMetrics::RecordRefusal(unsigned status) {
    for (std::size_t i = 0; i < RefusalStatuses.size(); ++i) {
        // A status that is not in the list is counted nowhere.
        if (RefusalStatuses[i] == status)
            refusals_[i].fetch_add(1, std::memory_order_relaxed);
    }
}

void ExporterMetrics::RecordPasswordCheck() {
    passwordChecks_.fetch_add(1, std::memory_order_relaxed);
}

std::string ExporterMetrics::Exposition(std::size_t probesInFlight) const {
    // Loaded once and used twice, so that the results and the histogram's count on one page rest
    // on the same numbers.
    const auto succeeded = succeeded_.load(std::memory_order_relaxed);
    const auto failed = failed_.load(std::memory_order_relaxed);
    std::string text = Family("quenlo_exporter_probes_total", "counter",
                              "Probes answered, by result (success: quenlo_up 1).");
    text += "quenlo_exporter_probes_total{result=\"success\"} " + std::to_string(succeeded) + "\n";
    text += "quenlo_exporter_probes_total{result=\"failure\"} " + std::to_string(failed) + "\n";

    text += Family("quenlo_exporter_probe_duration_seconds", "histogram",
                   "Seconds each probe took, from its request to its answer.");
    // Prometheus buckets are cumulative, each holding all probes up to its bound: stored counts of
    // 2, 3 and 1 are shown as 2, 5 and 6.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < BucketBounds.size(); ++i) {
        cumulative += buckets_[i].load(std::memory_order_relaxed);
        text += "quenlo_exporter_probe_duration_seconds_bucket{le=\"" + Number(BucketBounds[i]) +
                "\"} " + std::to_string(cumulative) + "\n";
    }
    // Read apart from the buckets, the total may run ahead of them by the probes of that instant.
    const auto count = std::max(succeeded + failed, cumulative);
    // "+Inf" and the _count line below must be equal, and no lower than the last bucket. If the
    // totals gave 10 and a probe recorded just after brings the buckets to 11, both show 11.
    text += "quenlo_exporter_probe_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count) +
            "\n";
    // Back to the seconds of the metric's name: 1500000000 ns is shown as 1.5.
    text += "quenlo_exporter_probe_duration_seconds_sum " +
            Number(static_cast<double>(durationSumNs_.load(std::memory_order_relaxed)) / 1e9) +
            "\n";
    text += "quenlo_exporter_probe_duration_seconds_count " + std::to_string(count) + "\n";

    text += Family("quenlo_exporter_refusals_total", "counter",
                   "Requests refused before reaching any module, by HTTP status.");
    // Each listed status is written even at 0, so its series exists before the first refusal.
    for (std::size_t i = 0; i < RefusalStatuses.size(); ++i)
        text += "quenlo_exporter_refusals_total{status=\"" + std::to_string(RefusalStatuses[i]) +
                "\"} " + std::to_string(refusals_[i].load(std::memory_order_relaxed)) + "\n";

    text += Family("quenlo_exporter_password_checks_total", "counter",
                   "bcrypt checks of basic authentication credentials (a pair allowed or refused "
                   "lately is not checked again).");
    text += "quenlo_exporter_password_checks_total " +
            std::to_string(passwordChecks_.load(std::memory_order_relaxed)) + "\n";
    text += Family("quenlo_exporter_probes_in_flight", "gauge",
                   "Probes under way, each holding one of --max-probes places.");
    // The caller supplies this number; it is not derived from the counters here.
    text += "quenlo_exporter_probes_in_flight " + std::to_string(probesInFlight) + "\n";
    text += Family("quenlo_exporter_loop_probes_total", "counter",
                   "Probes answered by each of the exporter's loops (--web.threads).");
    for (std::size_t i = 0; i < loops_; ++i)
        text += "quenlo_exporter_loop_probes_total{loop=\"" + std::to_string(i) + "\"} " +
                std::to_string(byLoop_[i].load(std::memory_order_relaxed)) + "\n";
    text += Family("quenlo_exporter_build_info", "gauge",
                   "The exporter's version and the source revision it was built from; always 1.");
    // The version is joined by the preprocessor, so its macro must be a string literal; the
    // revision is passed through LabelValue at run time.
    text += "quenlo_exporter_build_info{version=\"" QUENLO_EXPORTER_VERSION "\",revision=\"" +
            PrometheusText::LabelValue(QUENLO_EXPORTER_REVISION) + "\"} 1\n";
    text += ProcessExposition();
    return text;
}

} // namespace quenlo::exporter
