/*
 * Runs quenlo-plot on damaged logs and wrong command lines and checks its exit code, its standard
 * error and whether a picture appears. Each test writes site.csv into a temporary folder, starts
 * the program through RunPlotProgram and examines the PlotRun it returns. The expected codes
 * separate the outcomes: 2 for unreadable input or wrong arguments, 1 for a picture that cannot be
 * written, and 0 for a log that can still be drawn. `finished` is asserted first, since the other
 * results mean nothing after a timeout.
 */
#include "PlotProgram.h"
#include "SyntheticWatchLog.h"
#include "WatchLogFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Six fields, the last one (the error) empty, hence the comma before the line end. The cases put
// it before a bad row to move that row to a known line.
const std::string GoodRow = "2026-12-15T10:00:00.000Z,127.0.0.1:2000,21.5,21.5,1.2,\n";

// Each unreadable log: one line on standard error naming the file and line, exit 2, no picture.
TEST(BadInput, NamesTheFileAndLineExitsWithTwoAndWritesNothing) {
    const struct {
        const char* name;
        std::optional<std::string> log; // nullopt: no file at all
        const char* where;              // after the file name
        std::string message;
    } cases[] = {
        {"missing file", std::nullopt, "", "No such file or directory"},
        {"empty file", "", ":1", "empty file, not a watch log (no header)"},
        {"other CSV", "time,module,temperature\n", ":1",
         "not a watch log: the header is 'time,module,temperature', expected '" +
             std::string(quenlo::watchlog::Header) + "'"},
        {"header in other case", "Time,Module,Reply,Temperature_C,RTT_ms,Error\n" + GoodRow, ":1",
         "not a watch log"},
        {"field missing",
         std::string(WatchHeaderLine) + GoodRow +
             "2026-12-15T10:00:01.000Z,127.0.0.1:2000,21.5,21.5,\n",
         ":3", "expected 6 fields, found 5"},
        {"impossible date",
         std::string(WatchHeaderLine) + "2026-13-01T10:00:00.000Z,127.0.0.1:2000,21.5,21.5,1.2,\n",
         ":2", "unreadable time '2026-13-01T10:00:00.000Z'"},
        {"local time",
         std::string(WatchHeaderLine) + "2026-12-15 10:00:00,127.0.0.1:2000,21.5,21.5,1.2,\n", ":2",
         "unreadable time '2026-12-15 10:00:00'"},
        {"decimal comma, line after a quoted line break",
         std::string(WatchHeaderLine) + GoodRow +
             "2026-12-15T10:00:01.000Z,127.0.0.1:2000,\"two\nlines\",21.5,1.2,\n" +
             "2026-12-15T10:00:02.000Z,127.0.0.1:2000,\"21,5\",\"21,5\",1.2,\n",
         ":5", "unreadable temperature '21,5'"},
        {"round trip not a number",
         std::string(WatchHeaderLine) + "2026-12-15T10:00:00.000Z,127.0.0.1:2000,21.5,21.5,fast,\n",
         ":2", "unreadable round-trip time 'fast'"},
        {"text after a quote",
         std::string(WatchHeaderLine) + GoodRow + GoodRow +
             "2026-12-15T10:00:02.000Z,127.0.0.1:2000,\"21.5\"C,21.5,1,\n",
         ":4", "a quoted field is followed by more text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("site.csv"));
        const QString picture = folder.filePath(QStringLiteral("trend.png"));
        // An empty string still creates an empty file; only nullopt leaves the path without one.
        // The two cases expect different messages.
        if (c.log) {
            ASSERT_TRUE(WriteTextFile(log, *c.log));
        }
        const PlotRun run = RunPlotProgram({log, QStringLiteral("-o"), picture});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        // For a missing file `where` is empty, so the path is followed directly by a colon and the
        // system's message, with no line number.
        const QString expected =
            QStringLiteral("quenlo-plot: %1%2: %3")
                .arg(log, QLatin1String(c.where), QString::fromStdString(c.message));
        // Only the start is compared, so a case may give just the beginning of its message, as the
        // header in other case does.
        EXPECT_TRUE(run.errors.startsWith(expected)) << run.errors.toStdString();
        // RunPlotProgram ends each line it keeps with one line feed, so this count is the number
        // of lines reported.
        EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(picture));
    }
}

// The log is valid here, so a failure can come only from the arguments, the display or the output
// path.
TEST(BadInput, AWrongCommandLineExitsWithTwoAndAPictureNotWrittenWithOne) {
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("site.csv"));
    const QString picture = folder.filePath(QStringLiteral("trend.png"));
    ASSERT_TRUE(WriteTextFile(log, std::string(WatchHeaderLine) + GoodRow));
    // The display case passes no -o, which asks for a window, and RunPlotProgram has removed the
    // display variables. The last case has well-formed arguments but a folder that does not exist,
    // hence 1 and not 2.
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString errorsStart;
    } cases[] = {
        {"no log", {QStringLiteral("-o"), picture}, 2, QStringLiteral("quenlo-plot: ")},
        {"unknown option",
         {log, QStringLiteral("-o"), picture, QStringLiteral("--colour")},
         2,
         QStringLiteral("quenlo-plot: ")},
        {"size too small",
         {log, QStringLiteral("-o"), picture, QStringLiteral("--size=50x50")},
         2,
         QStringLiteral("quenlo-plot: --size: '50x50'")},
        {"size not WxH",
         {log, QStringLiteral("-o"), picture, QStringLiteral("--size=big")},
         2,
         QStringLiteral("quenlo-plot: --size: 'big'")},
        {"since not a time",
         {log, QStringLiteral("-o"), picture, QStringLiteral("--since"), QStringLiteral("noon")},
         2,
         QStringLiteral("quenlo-plot: --since: 'noon'")},
        {"neither PNG nor SVG",
         {log, QStringLiteral("-o"), picture + QStringLiteral(".jpg")},
         2,
         QStringLiteral("quenlo-plot: -o: '%1.jpg'").arg(picture)},
        {"window without a display", {log}, 2, QStringLiteral("quenlo-plot: no display")},
        {"folder missing",
         {log, QStringLiteral("-o"), folder.filePath(QStringLiteral("none/trend.png"))},
         1,
         QStringLiteral("quenlo-plot: %1: ")
             .arg(folder.filePath(QStringLiteral("none/trend.png")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlotRun run = RunPlotProgram(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.errors.startsWith(c.errorsStart)) << run.errors.toStdString();
        // Comparing the whole file list also catches a partial or temporary file left beside the
        // log, not just a finished picture.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"site.csv"});
    }
}

TEST(BadInput, TemperaturesNoDoubleHoldsAreLossesWithOneWarningForTheLog) {
    // A 1 followed by 400 zeros is 1e400, while the largest double is about 1.8e308. The text is a
    // well-formed number, so the log stays readable.
    const std::string huge = "1" + std::string(400, '0');
    const std::string hugeRow =
        "2026-12-15T10:00:01.000Z,127.0.0.1:2000," + huge + ',' + huge + ",1.2,\n";
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("site.csv"));
    const QString picture = folder.filePath(QStringLiteral("trend.png"));
    ASSERT_TRUE(WriteTextFile(log, std::string(WatchHeaderLine) + GoodRow + hugeRow + hugeRow +
                                       "2026-12-15T10:00:02.000Z,127.0.0.1:2000,inf,inf,1.2,\n"));
    const PlotRun run = RunPlotProgram({log, QStringLiteral("-o"), picture});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.errors.startsWith(
        QStringLiteral("quenlo-plot: %1:3: temperature out of range '1000").arg(log)))
        << run.errors.toStdString();
    EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
    EXPECT_TRUE(QFileInfo::exists(picture));
}

TEST(BadInput, ARowStillBeingWrittenAtTheEndIsNoError) {
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("site.csv"));
    const QString picture = folder.filePath(QStringLiteral("trend.png"));
    // The last row stops inside its second field and has no line end. Ended by a line feed it
    // would have too few fields, which is an error with exit code 2; unended, it must not even
    // cause a warning.
    ASSERT_TRUE(WriteTextFile(log, std::string(WatchHeaderLine) + GoodRow +
                                       "2026-12-15T10:00:01.000Z,127.0.0.1:20"));
    const PlotRun run = RunPlotProgram({log, QStringLiteral("-o"), picture});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    EXPECT_TRUE(QFileInfo::exists(picture));
}

} // namespace
