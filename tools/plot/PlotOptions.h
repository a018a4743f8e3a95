#pragma once

#include "ParsedCommandLine.h"

#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::plot {

struct PlotOptions {
    std::string logPath;
    std::string outputPath; // empty: the window
    std::vector<std::string> modules;
    std::optional<std::int64_t> sinceMs;
    QSize size{1200, 600};
    QString title;
};

using ParsedPlotCommandLine = common::ParsedCommandLine<PlotOptions>;

ParsedPlotCommandLine ParsePlotCommandLine(int argc, const char* const* argv);

// --since: ISO 8601 with Z (UTC) or an offset, or without either for local time; nullopt when
// unreadable.
std::optional<std::int64_t> ParseSinceTime(const std::string& text);

} // namespace quenlo::plot
