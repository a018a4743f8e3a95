/*
 * Turns a finished ProbeResult into Prometheus text, one gauge family appended after another. The
 * up and duration gauges are in every answer, failed probes included, while the temperature, the
 * output and the failure families appear only when the result holds them. The debug answer puts
 * the transcript ahead of that same text.
 */
#include "ProbeExposition.h"

#include "FailureCode.h"
#include "PrometheusText.h"
#include "TextEncoding.h"

namespace quenlo::exporter {

using engine::FailureCodeName;
using engine::FailureCodeOf;
using engine::FailureMessageToUtf8;
using PrometheusText::Family;

namespace {

// The value is written as it comes, already formatted, on a sample line without labels:
// "quenlo_out4" with "1" ends in "quenlo_out4 1".
std::string Gauge(const char* name, const char* help, const std::string& value) {
    return Family(name, "gauge", help) + name + " " + value + "\n";
}

} // namespace

std::string FailureReason(const LinkFailure& failure) {
    std::string reason = FailureMessageToUtf8(failure.text, " ");
    // The empty test comes first because back() needs a character; a text of spaces alone ends as
    // an empty reason.
    while (!reason.empty() && reason.back() == ' ')
        reason.pop_back(); // a socket error without its own text ends with the line break
    return reason;
}

std::string ProbeExposition(const ProbeResult& result) {
    std::string text = Gauge(
        "quenlo_up", "1 when the module greeted and answered every request of the probe, else 0.",
        result.failure ? "0" : "1");
    text += Gauge("quenlo_probe_duration_seconds",
                  "Seconds the whole probe took: connection, greeting and requests.",
                  PrometheusText::Seconds(result.probeDuration));
    text += Gauge("quenlo_connect_duration_seconds",
                  "Seconds the TCP connection and the module's greeting took.",
                  PrometheusText::Seconds(result.connectDuration));
    text += Gauge("quenlo_exchange_duration_seconds",
                  "Seconds the requests took, from sending the first to the last reply.",
                  PrometheusText::Seconds(result.exchangeDuration));
    // With no reading the family is left out, since a 0 would pass for a measured temperature.
    if (result.temperature)
        text += Gauge("quenlo_temperature_celsius",
                      "The module's answer to Temp=?, in degrees Celsius (LM335 on AI1).",
                      *result.temperature);
    // The outer test asks whether there is an answer, the inner one what it was: OUT4 off gives 0,
    // OUT4 not asked gives no family.
    if (result.out4)
        text += Gauge("quenlo_out4", "Output OUT4 as the module answered OUT4=?: 1 on, 0 off.",
                      *result.out4 ? "1" : "0");
    if (result.failure) {
        text +=
            Family("quenlo_probe_failure", "gauge",
                   "Why the probe failed: a stable code in the code label (connection_refused, "
                   "read_timeout, ...), the client's own message in the reason label; always 1.");
        // Written by hand because Gauge has no labels. The reason is free text between quotes, so
        // it goes through LabelValue first.
        text += "quenlo_probe_failure{code=\"" +
                std::string(FailureCodeName(FailureCodeOf(*result.failure))) + "\",reason=\"" +
                PrometheusText::LabelValue(FailureReason(*result.failure)) + "\"} 1\n";
        if (result.failure->errorNumber != 0)
            text += Gauge("quenlo_socket_error",
                          "The socket error number of a failed probe (10061: connection refused).",
                          std::to_string(result.failure->errorNumber));
    }
    return text;
}

std::string ProbeDebugAnswer(const ProbeResult& result) {
    // The parentheses keep the choice to the transcript alone, as + binds tighter than ?:. Without
    // a transcript the heading is followed directly by the metrics.
    return "Logs for the probe:\n" + (result.transcript ? result.transcript->Text() : "") +
           "\nMetrics that would have been returned:\n" + ProbeExposition(result);
}

} // namespace quenlo::exporter
