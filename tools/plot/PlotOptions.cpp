/*
 * Turns the command line into PlotOptions, or into an exit code and a message. CLI11 fills in
 * plain texts first; then the time and the size are converted and the output name is checked. The
 * first of these to fail ends the parsing through UsageError, so options are returned only after
 * all three have passed.
 */
#include "PlotOptions.h"

#include "CommandLineParse.h"
#include "ExitCodes.h"
#include "LogTime.h"
#include "ProgramVersion.h"

#include <CLI/CLI.hpp>
#include <QDateTime>
#include <regex>

namespace quenlo::plot {

namespace {

constexpr int MinSide = 200;
constexpr int MaxSide = 10000;

std::optional<QSize> ParseSize(const std::string& text) {
    // Five digits at most keep std::stoi from overflowing, and the whole text must match, so signs
    // and spaces are refused. 99999x600 passes the pattern but not the range check below; 200 and
    // 10000 themselves are accepted.
    static const std::regex pattern("([0-9]{1,5})[xX]([0-9]{1,5})");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    const int width = std::stoi(match[1]);
    const int height = std::stoi(match[2]);
    if (width < MinSide || width > MaxSide || height < MinSide || height > MaxSide)
        return std::nullopt;
    return QSize(width, height);
}

bool HasPictureSuffix(const std::string& path) {
    const QString name = QString::fromStdString(path);
    return name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ||
           name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive);
}

ParsedPlotCommandLine UsageError(const std::string& message) {
    return {std::nullopt, common::ExitCode::BadUsage, "",
            "quenlo-plot: " + message + "\nRun with --help for more information.\n"};
}

} // namespace

std::optional<std::int64_t> ParseSinceTime(const std::string& text) {
    if (const auto utc = watchlog::ParseLogTime(text))
        return utc;
    // Qt reads what ParseLogTime turns down: 2026-12-15T10:00:00+02:00 gives 08:00 UTC, and a time
    // without an offset is taken as local.
    const QDateTime time = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toMSecsSinceEpoch();
}

ParsedPlotCommandLine ParsePlotCommandLine(int argc, const char* const* argv) {
    CLI::App app("Draws the temperatures of a `quenlo-cli watch --csv` log: in a window that "
                 "follows the log as it grows, or into a PNG or SVG file.",
                 "quenlo-plot");
    PlotOptions options;
    std::string since;
    std::string size;
    std::string title;
    command_line::AddVersionFlag(app, "quenlo-plot");
    app.add_option("LOG.csv", options.logPath, "the watch log")->required();
    app.add_option("-o,--output", options.outputPath,
                   "write the chart to this .png or .svg file and exit, no display needed");
    app.add_option("--module", options.modules, "draw only this module (repeatable)")
        ->type_name("HOST:PORT")
        ->expected(1) // one per --module, so the log's name is never taken for one
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--since", since,
                   "leave out rows before this time (2026-12-15T10:00:00Z, or local time "
                   "without Z)")
        ->type_name("ISO-TIME");
    app.add_option("--size", size, "picture size in pixels (default 1200x600)")->type_name("WxH");
    app.add_option("--title", title, "chart title instead of the file, span and counts")
        ->type_name("TEXT");

    // Set when the parser has already settled the run, as for an unknown option, whose error
    // becomes a UsageError.
    if (auto answer = command_line::ParseOrAnswer<PlotOptions>(
            app, argc, argv, [](const CLI::ParseError& error) { return UsageError(error.what()); }))
        return std::move(*answer);
    if (!since.empty()) {
        options.sinceMs = ParseSinceTime(since);
        if (!options.sinceMs)
            return UsageError("--since: '" + since + "' is not an ISO 8601 time");
    }
    // Empty means not given, and leaves the 1200x600 that PlotOptions starts with.
    if (!size.empty()) {
        const auto parsed = ParseSize(size);
        if (!parsed)
            return UsageError("--size: '" + size + "' is not WxH with sides from " +
                              std::to_string(MinSide) + " to " + std::to_string(MaxSide));
        options.size = *parsed;
    }
    if (!options.outputPath.empty() && !HasPictureSuffix(options.outputPath))
        return UsageError("-o: '" + options.outputPath + "' must end in .png or .svg");
    // TrendChart takes an empty title as none and composes its own.
    options.title = QString::fromStdString(title);
    return {std::move(options), common::ExitCode::Success, "", ""};
}

} // namespace quenlo::plot
