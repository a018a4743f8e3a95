/*
 * Makes the fragments a caller joins into an exposition: Family ends with a line feed so that
 * samples can follow, the others return bare values.
 */
#include "PrometheusText.h"

#include <cstdio>

namespace quenlo::exporter {

namespace PrometheusText {

std::string Family(std::string_view name, std::string_view type, std::string_view help) {
    std::string lines = "# HELP ";
    lines.append(name).append(" ").append(help).append("\n# TYPE ");
    lines.append(name).append(" ").append(type).append("\n");
    return lines;
}

std::string LabelValue(std::string_view utf8) {
    std::string escaped;
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\\' || c == '"')
            escaped.push_back('\\');
        // Becomes two characters, backslash and n, since a raw line feed would end the sample
        // line.
        if (c == '\n')
            escaped += "\\n";
        else
            escaped.push_back(c);
    }
    return escaped;
}

std::string Seconds(std::chrono::nanoseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::chrono::duration<double>(duration).count());
    return text;
}

std::string Number(double value) {
    char text[32];
    // Ten significant digits: 1234567890123 is written 1.23456789e+12.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

} // namespace PrometheusText

} // namespace quenlo::exporter
