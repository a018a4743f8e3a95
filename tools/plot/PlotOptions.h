#pragma once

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

// The command line read, or how it was wrong, or the help or version text asked for.
struct PlotOptionsParse {
    std::optional<PlotOptions> options;
    std::string error;
    std::string printed; // set when --help or --version was asked for
};

PlotOptionsParse ParsePlotOptions(int argc, const char* const* argv);

// --since: ISO 8601 with Z (UTC) or an offset, or without either for local time; nullopt when
// unreadable.
std::optional<std::int64_t> ParseSinceTime(const std::string& text);

} // namespace quenlo::plot
