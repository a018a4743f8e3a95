#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quenlo::exporter {

// Writing the Prometheus text exposition format (version 0.0.4).
namespace PrometheusText {

inline constexpr const char* ContentType = "text/plain; version=0.0.4; charset=utf-8";

// The # HELP and # TYPE lines of a metric family.
std::string Family(std::string_view name, std::string_view type, std::string_view help);
// A label value between its quotes: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view utf8);
std::string Seconds(std::chrono::nanoseconds duration);
std::string Number(double value);

} // namespace PrometheusText

} // namespace quenlo::exporter
