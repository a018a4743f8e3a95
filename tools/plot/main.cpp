// quenlo-plot: the temperatures of a `quenlo-cli watch --csv` log as a chart, in a window that
// follows the log or written to a PNG or SVG file.

#include "ChartImage.h"
#include "DisplayCheck.h"
#include "ExitCodes.h"
#include "LogFollower.h"
#include "PlotOptions.h"
#include "PlotWindow.h"
#include "TrendChart.h"
#include "TrendData.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>

namespace quenlo::plot {
namespace {

void ReportProblem(const std::string& logPath, const ReadProblem& problem) {
    if (problem.line > 0)
        std::fprintf(stderr, "quenlo-plot: %s:%lld: %s\n", logPath.c_str(),
                     static_cast<long long>(problem.line), problem.message.c_str());
    else
        std::fprintf(stderr, "quenlo-plot: %s: %s\n", logPath.c_str(), problem.message.c_str());
}

int Run(int argc, char** argv) {
    const ParsedPlotCommandLine parsed = ParsePlotCommandLine(argc, argv);
    if (const auto exitCode = parsed.Answered())
        return *exitCode;
    const PlotOptions& options = *parsed.options;
    const bool toFile = !options.outputPath.empty();
    // A picture needs no display, and must not depend on the one there may be.
    if (toFile)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else if (!common::DisplayConfigured()) {
        std::fprintf(stderr, "quenlo-plot: no display to open a window on; write a picture "
                             "with -o FILE.png instead\n");
        return common::ExitCode::BadUsage;
    }
    // Qt sees only the program's name: the options are ours.
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("quenlo-plot"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));

    const QString logPath = QString::fromStdString(options.logPath);
    TrendData data({options.modules, options.sinceMs});
    LogFollower follower(logPath, data);
    if (!(toFile ? follower.ReadAll() : follower.ReadNew())) {
        ReportProblem(options.logPath, *follower.Problem());
        return common::ExitCode::BadUsage;
    }
    // Said once for the whole log, however many rows it concerns.
    bool warned = false;
    const auto warnOfOutOfRangeTemperatures = [&] {
        if (!warned && follower.OutOfRangeTemperature()) {
            warned = true;
            ReportProblem(options.logPath, *follower.OutOfRangeTemperature());
        }
    };
    warnOfOutOfRangeTemperatures();
    auto* chart = new TrendChart(QFileInfo(logPath).fileName(), options.title);
    if (toFile) {
        chart->Refresh(data);
        QString error;
        const bool written = WriteChartImage(*chart, options.size,
                                             QString::fromStdString(options.outputPath), error);
        delete chart;
        if (!written) {
            std::fprintf(stderr, "quenlo-plot: %s: %s\n", options.outputPath.c_str(),
                         error.toLocal8Bit().constData());
            return common::ExitCode::Failed;
        }
        return common::ExitCode::Success;
    }
    QObject::connect(&follower, &LogFollower::Changed, warnOfOutOfRangeTemperatures);
    PlotWindow window(logPath, data, follower, chart, options.size);
    window.show();
    return QApplication::exec();
}

} // namespace
} // namespace quenlo::plot

int main(int argc, char** argv) {
    return quenlo::plot::Run(argc, argv);
}
