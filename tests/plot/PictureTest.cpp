#include "PlotProgram.h"
#include "SyntheticWatchLog.h"
#include "TrendChart.h"
#include "TrendData.h"
#include "WatchLogReader.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quenlo::plot;

namespace {

// Two modules, one tick a second for 40 s; the first loses ticks 18 to 21, the second none.
// The first runs warmer, so its line is in the top third of the picture, away from the loss marks
// and from the legend's middle.
constexpr std::int64_t Ticks = 40;
constexpr std::int64_t LastBeforeGap = 17;
constexpr std::int64_t FirstAfterGap = 22;

std::string FixtureLog() {
    SyntheticWatchLog log;
    log.modules = {"127.0.0.1:2000", "127.0.0.1:2001"};
    log.startMs = FixtureStartMs;
    log.ticks = Ticks;
    log.temperature = [](std::size_t m, std::int64_t tick) {
        return (m == 0 ? 28.0 : 24.0) + 0.5 + 0.5 * std::sin(static_cast<double>(tick) / 6);
    };
    log.error = [](std::size_t m, std::int64_t tick) {
        return m == 0 && tick > LastBeforeGap && tick < FirstAfterGap ? std::string("timeout")
                                                                      : std::string();
    };
    return log.Text();
}

bool Near(QRgb pixel, const QColor& colour) {
    const int dr = qRed(pixel) - colour.red();
    const int dg = qGreen(pixel) - colour.green();
    const int db = qBlue(pixel) - colour.blue();
    return dr * dr + dg * dg + db * db < 40 * 40;
}

// For each column, whether the colour shows between rows top and bottom.
std::vector<bool> ColumnsWith(const QImage& image, const QColor& colour, int top, int bottom) {
    std::vector<bool> columns(static_cast<std::size_t>(image.width()), false);
    for (int y = top; y < bottom; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            columns[static_cast<std::size_t>(x)] =
                columns[static_cast<std::size_t>(x)] || Near(line[x], colour);
    }
    return columns;
}

struct Run {
    int from;
    int to; // excluded
};

// Runs of columns without the colour, between from and to.
std::vector<Run> Holes(const std::vector<bool>& columns, int from, int to) {
    std::vector<Run> holes;
    for (int x = from; x < to; ++x) {
        if (columns[static_cast<std::size_t>(x)])
            continue;
        int end = x;
        while (end < to && !columns[static_cast<std::size_t>(end)])
            ++end;
        holes.push_back({x, end});
        x = end;
    }
    return holes;
}

// The first module's line shows from the first tick to the last but not over its gap; the
// second's shows all along, the gap included; the gap carries the first module's loss marks.
void ExpectTheFixtureDrawn(const QImage& picture) {
    const QColor first = TrendChart::ModuleColour(0);
    const QColor second = TrendChart::ModuleColour(1);
    const int height = picture.height();
    const std::vector<bool> firstColumns = ColumnsWith(picture, first, 0, height * 2 / 5);
    const auto begin = std::find(firstColumns.begin(), firstColumns.end(), true);
    const auto end = std::find(firstColumns.rbegin(), firstColumns.rend(), true).base();
    ASSERT_TRUE(begin < end) << "no line in the first module's colour";
    const int left = static_cast<int>(begin - firstColumns.begin());
    const int right = static_cast<int>(end - firstColumns.begin()) - 1;
    EXPECT_GT(right - left, picture.width() / 3);

    std::vector<Run> wide;
    for (const Run& hole : Holes(firstColumns, left, right)) {
        if (hole.to - hole.from > 2)
            wide.push_back(hole);
    }
    ASSERT_EQ(wide.size(), 1u) << "the first module's line should break once, at its gap";
    const double pixelsPerTick = (right - left) / static_cast<double>(Ticks - 1);
    // The line ends at the last sample before the gap and starts again at the first after it,
    // give or take the pen's width.
    EXPECT_NEAR(wide[0].from, left + LastBeforeGap * pixelsPerTick, 4);
    EXPECT_NEAR(wide[0].to, left + FirstAfterGap * pixelsPerTick, 4);

    const std::vector<bool> secondColumns = ColumnsWith(picture, second, 0, height);
    for (const Run& hole : Holes(secondColumns, left, right + 1))
        EXPECT_LE(hole.to - hole.from, 2) << "second module missing at x " << hole.from;

    const std::vector<bool> marks = ColumnsWith(picture, first, height / 2, height);
    const int lossX = left + static_cast<int>(std::lround(19.5 * pixelsPerTick));
    EXPECT_TRUE(std::any_of(marks.begin() + lossX - 2 * static_cast<int>(pixelsPerTick),
                            marks.begin() + lossX + 2 * static_cast<int>(pixelsPerTick),
                            [](bool shown) { return shown; }))
        << "no loss mark under the gap";
}

class Picture : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = folder_.filePath(QStringLiteral("fixture.csv"));
        ASSERT_TRUE(WriteTextFile(log_, FixtureLog()));
    }

    QString Render(const QString& name, QStringList options = {}) {
        const QString path = folder_.filePath(name);
        const PlotRun run = RunPlotProgram(QStringList{log_, QStringLiteral("-o"), path} + options);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        return path;
    }

    QTemporaryDir folder_;
    QString log_;
};

TEST_F(Picture, PngShowsBothModulesAndTheGapAtTheSizeAsked) {
    const QImage standard(Render(QStringLiteral("trend.png")));
    EXPECT_EQ(standard.size(), QSize(1200, 600));
    ExpectTheFixtureDrawn(standard.convertToFormat(QImage::Format_RGB32));

    const QImage sized(Render(QStringLiteral("small.PNG"), {QStringLiteral("--size=800x450")}));
    EXPECT_EQ(sized.size(), QSize(800, 450));
    ExpectTheFixtureDrawn(sized.convertToFormat(QImage::Format_RGB32));
}

TEST_F(Picture, SvgDrawsTheSameChartWithItsTexts) {
    const QString path = Render(QStringLiteral("trend.svg"));
    QSvgRenderer svg(path);
    ASSERT_TRUE(svg.isValid());
    EXPECT_EQ(svg.viewBox(), QRect(0, 0, 1200, 600));
    QImage picture(svg.viewBox().size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    svg.render(&painter);
    painter.end();
    ExpectTheFixtureDrawn(picture);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // 1200 pixels at 96 per inch, the size a browser shows.
    EXPECT_TRUE(text.contains(QStringLiteral("width=\"317.5mm\" height=\"158.75mm\"")));
    for (const QString& shown : {QStringLiteral("Température (°C)"), QStringLiteral("fixture.csv"),
                                 QStringLiteral("76 mesures, 4 échecs, 0 mesure manquée"),
                                 QStringLiteral("127.0.0.1:2001")})
        EXPECT_TRUE(text.contains(shown)) << shown.toStdString();
}

TEST_F(Picture, ChosenModulesSinceATimeUnderAGivenTitle) {
    const QString path = Render(QStringLiteral("chosen.svg"),
                                {QStringLiteral("--module"), QStringLiteral("127.0.0.1:2001"),
                                 QStringLiteral("--since"), QStringLiteral("2026-12-15T10:00:30Z"),
                                 QStringLiteral("--title"), QStringLiteral("Salle serveurs")});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Salle serveurs")));
    EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1:2001")));
    EXPECT_FALSE(text.contains(QStringLiteral("127.0.0.1:2000")));
    EXPECT_FALSE(text.contains(QStringLiteral("fixture.csv")));
}

// A name of a hundred thousand characters (ten rows of a megabyte log) is kept whole and shown
// cut, so that the legend leaves room for the plot.
TEST(Legend, CutsALongModuleNameWithAnEllipsis) {
    const std::string name(100'000, 'm');
    std::string log(WatchHeaderLine);
    for (std::int64_t tick = 0; tick < 10; ++tick)
        AppendWatchRow(log, FixtureStartMs + tick * 1000, name, 21.5);
    TrendData data;
    WatchLogReader reader(data);
    ASSERT_TRUE(reader.Feed(log));
    ASSERT_TRUE(reader.Finish());
    ASSERT_EQ(data.Modules().size(), 1u);
    EXPECT_EQ(data.Modules()[0].name, name);

    TrendChart chart(QStringLiteral("site.csv"), {});
    chart.Refresh(data);
    QStringList names;
    for (QAbstractSeries* series : chart.series())
        names << series->name();
    EXPECT_TRUE(names.contains(QString(40, QChar('m')) +
                               QStringLiteral("… — 21,5 °C (min 21,5 · max 21,5)")))
        << names.join(QStringLiteral(" | ")).left(300).toStdString();
}

} // namespace
