/*
 * Runs a real plot window against a CSV log that the tests write to a temporary folder, and checks
 * that changes on disk reach the data and the chart. The fixture writes a log of 20 rows, reads it
 * once through the follower, then shows the window on the same data. Each test then appends to,
 * cuts or replaces the file and waits in Qt's event loop for the row count or the follower's state
 * to change. The row counts expected later all build on those first 20 rows.
 */
#include "LogFollower.h"
#include "PlotProgram.h"
#include "PlotWindow.h"
#include "SyntheticWatchLog.h"
#include "TrendChart.h"
#include "TrendData.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace quenlo::plot;

namespace {

constexpr int AppearWithinMs = 1000;

SyntheticWatchLog TwoModules() {
    SyntheticWatchLog log;
    log.modules = {"127.0.0.1:2000", "127.0.0.1:2001"};
    log.startMs = FixtureStartMs;
    log.ticks = 10;
    // Module 0 cycles through 20.0, 20.5 and 21.0, module 1 through 21.0, 21.5 and 22.0. The
    // minima and maxima in the legend names checked below come from these.
    log.temperature = [](std::size_t m, std::int64_t tick) {
        return 20.0 + static_cast<double>(m) + static_cast<double>(tick % 3) * 0.5;
    };
    return log;
}

// The real window on the offscreen platform, following a log the test writes.
class LiveFollow : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.filePath(QStringLiteral("site.csv"));
        ASSERT_TRUE(WriteTextFile(path_, log_.Text()));
        follower_ = std::make_unique<LogFollower>(path_, data_);
        ASSERT_TRUE(follower_->ReadNew());
        window_ = std::make_unique<PlotWindow>(path_, data_, *follower_,
                                               new TrendChart(QStringLiteral("site.csv"), {}),
                                               QSize(900, 450));
        // Waiting for the window to be on show keeps its opening out of the times the tests
        // measure.
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    // The file is closed on return, which flushes the bytes, so a wait that follows can count on
    // them being on disk.
    void Append(const std::string& bytes) {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }

    // Polls the event loop until the condition holds; false after limitMs.
    static bool WaitFor(const std::function<bool()>& condition, int limitMs) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > limitMs)
                return false;
            // qWait keeps handling events; a plain sleep would hold up the window's own work on
            // this thread.
            QTest::qWait(10);
        }
        return true;
    }

    // Matches on the start of the name because the latest value, minimum and maximum follow the
    // module there. Null when no line series fits.
    QLineSeries* LegendSeriesOf(const QString& module) {
        for (QAbstractSeries* series : window_->Chart().series()) {
            auto* line = qobject_cast<QLineSeries*>(series);
            if (line && line->name().startsWith(module))
                return line;
        }
        return nullptr;
    }

    SyntheticWatchLog log_ = TwoModules();
    QTemporaryDir folder_;
    QString path_;
    // Declared before the follower and the window that refer to it, so it is destroyed after both.
    TrendData data_;
    std::unique_ptr<LogFollower> follower_;
    std::unique_ptr<PlotWindow> window_;
};

TEST_F(LiveFollow, AppendedRowsAreDrawnWithinASecond) {
    ASSERT_EQ(data_.Rows(), 20);
    std::string rows;
    const std::int64_t time = FixtureStartMs + 10'000;
    // 35.0 becomes the first module's maximum and 18.5 the second's minimum, so both legends must
    // change.
    AppendWatchRow(rows, time, "127.0.0.1:2000", 35.0);
    AppendWatchRow(rows, time, "127.0.0.1:2001", 18.5);
    QElapsedTimer clock;
    clock.start();
    Append(rows);
    // Waits for three times the limit, so that a slow update fails below with its measured time
    // rather than as a bare timeout.
    ASSERT_TRUE(WaitFor([this] { return data_.Rows() == 22; }, 3 * AppearWithinMs));
    EXPECT_LT(clock.elapsed(), AppearWithinMs);

    QLineSeries* first = LegendSeriesOf(QStringLiteral("127.0.0.1:2000"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), QStringLiteral("127.0.0.1:2000 — 35,0 °C (min 20,0 · max 35,0)"));
    EXPECT_EQ(first->points().back(), QPointF(static_cast<double>(time), 35.0));
    QLineSeries* second = LegendSeriesOf(QStringLiteral("127.0.0.1:2001"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name(), QStringLiteral("127.0.0.1:2001 — 18,5 °C (min 18,5 · max 22,0)"));
    EXPECT_TRUE(window_->StatusText().contains(QStringLiteral("22 lignes")))
        << window_->StatusText().toStdString();
}

TEST_F(LiveFollow, ARowIsTakenOnlyOnceItsLineIsEnded) {
    std::string row;
    AppendWatchRow(row, FixtureStartMs + 10'000, "127.0.0.1:2000", 22.5);
    Append(row.substr(0, 30));
    // Read now rather than after some polls: the unended row is in, and still not taken.
    ASSERT_TRUE(follower_->ReadNew());
    EXPECT_EQ(data_.Rows(), 20);
    EXPECT_TRUE(follower_->Following());
    Append(row.substr(30));
    // 21 rows means that the two pieces were joined into one row.
    EXPECT_TRUE(WaitFor([this] { return data_.Rows() == 21; }, AppearWithinMs));
}

TEST_F(LiveFollow, ALogCutShortOrReplacedIsReadAgain) {
    SyntheticWatchLog shorter = log_;
    shorter.ticks = 3;
    ASSERT_TRUE(WriteTextFile(path_, shorter.Text())); // truncates in place
    // 2 modules × 3 ticks: the 20 earlier rows must be gone, not added to.
    ASSERT_TRUE(WaitFor([this] { return data_.Rows() == 6; }, AppearWithinMs));

    SyntheticWatchLog other = log_;
    other.modules = {"127.0.0.1:3000"};
    other.ticks = 25; // longer than the log it replaces
    const QString next = folder_.filePath(QStringLiteral("next.csv"));
    ASSERT_TRUE(WriteTextFile(next, other.Text()));
    // As a log rotation does: the new file takes the name at once.
    ASSERT_EQ(
        std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path_).constData()), 0);
    ASSERT_TRUE(WaitFor([this] { return data_.Rows() == 25; }, AppearWithinMs));
    ASSERT_EQ(data_.Modules().size(), 1u);
    EXPECT_EQ(data_.Modules()[0].name, "127.0.0.1:3000");
    EXPECT_NE(LegendSeriesOf(QStringLiteral("127.0.0.1:3000")), nullptr);
    EXPECT_EQ(LegendSeriesOf(QStringLiteral("127.0.0.1:2000")), nullptr);
}

// logrotate's copytruncate, then the watch writing on between two looks of the window: the file
// is longer again than where it was read to, but it is another log.
TEST_F(LiveFollow, ALogTruncatedAndWrittenPastWhereItWasReadIsReadAgain) {
    SyntheticWatchLog next = log_;
    next.startMs = log_.startMs + log_.ticks * log_.stepMs;
    next.ticks = 25;
    ASSERT_TRUE(WriteTextFile(path_, next.Text())); // truncates in place, writes past the old end
    ASSERT_TRUE(WaitFor([this] { return data_.Rows() == 50; }, AppearWithinMs)) << data_.Rows();
    // The count alone proves little: 20 old rows kept plus the 30 lying past the old end would
    // also make 50. Only the first time shows that the new log was read from its start.
    EXPECT_EQ(data_.FirstTimeMs(), next.startMs);
    EXPECT_TRUE(follower_->Following());
}

TEST_F(LiveFollow, AnUnreadableRowStopsTheFollowingAndSaysWhere) {
    Append("2026-12-15T10:00:10.000Z,127.0.0.1:2000,hot,hot,1,\n");
    ASSERT_TRUE(WaitFor([this] { return !follower_->Following(); }, AppearWithinMs));
    EXPECT_TRUE(window_->StatusText().contains(
        QStringLiteral("%1:22 : unreadable temperature 'hot'").arg(path_)))
        << window_->StatusText().toStdString();
    EXPECT_EQ(data_.Rows(), 20);
}

} // namespace
