/*
 * Checks the path from log text to picture: a synthetic log is read into a TrendData, whose
 * buckets are then turned into line segments or whose counts go into a chart title. The logs are
 * built in memory with peaks, losses or module counts placed at known ticks, so the expected
 * values follow from arithmetic on the tick number. The tests share no data and can run in any
 * order, but the one that makes a chart needs the application object to exist first.
 */
#include "TrendData.h"
#include "SyntheticWatchLog.h"
#include "TraceSegments.h"
#include "TrendChart.h"
#include "WatchLogReader.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quenlo::plot;

namespace {

// Feeds the whole log in one piece, then calls Finish to end the input before the data is looked
// at. The checks are EXPECT, so a refused log marks the test as failed but still returns what was
// read.
TrendData Read(const std::string& log, TrendData::Selection selection = {}) {
    TrendData data(std::move(selection));
    WatchLogReader reader(data);
    EXPECT_TRUE(reader.Feed(log));
    EXPECT_TRUE(reader.Finish());
    return data;
}

TEST(TrendData, AMillionSamplesDrawAsFewPointsThatKeepEveryPeak) {
    SyntheticWatchLog log;
    log.modules = {"127.0.0.1:2000"};
    log.startMs = FixtureStartMs;
    log.ticks = 1'000'000;
    // Two lone samples, 80.0 and -40.0, stand out from a sawtooth between 20.0 and 20.9. Thinning
    // by average or by taking one sample in n would lose them.
    log.temperature = [](std::size_t, std::int64_t tick) {
        return tick == 123'457   ? 80.0
               : tick == 876'543 ? -40.0
                                 : 20.0 + static_cast<double>(tick % 10) * 0.1;
    };
    const TrendData data = Read(log.Text());
    const TrendData::Module& module = data.Modules().at(0);
    EXPECT_EQ(module.samples.size(), 1'000'000u); // kept whole
    EXPECT_LE(module.buckets.Buckets().size(), TrendData::DefaultMaxBuckets);
    // The lower bound catches buckets merged too far: one huge bucket would also pass the upper
    // bound and keep both peaks, but would draw no curve.
    EXPECT_GT(module.buckets.Buckets().size(), TrendData::DefaultMaxBuckets / 2);
    const TraceSegments segments = SegmentsOf(module.buckets, data.BucketWidthMs());
    ASSERT_EQ(segments.runs.size(), 1u);
    const QList<QPointF>& run = segments.runs[0];
    // A bucket may give two points, enough for its lowest and its highest sample.
    EXPECT_LE(run.size(), 2 * static_cast<qsizetype>(TrendData::DefaultMaxBuckets));
    // Equal times are accepted; what must not happen is a line that runs backwards, as it would if
    // the two extremes of a bucket were put out in the wrong order.
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    // Looks for the peak at its own time and not at the edge or middle of its bucket. Millisecond
    // times of this size are held exactly by a double.
    const auto has = [&run](std::int64_t tick, double degrees) {
        return run.contains(QPointF(static_cast<double>(FixtureStartMs + tick * 1000), degrees));
    };
    EXPECT_TRUE(has(123'457, 80.0));
    EXPECT_TRUE(has(876'543, -40.0));
    EXPECT_EQ(module.min, -40.0);
    EXPECT_EQ(module.max, 80.0);
    // The last tick is 999,999, whose remainder by 10 is 9: 20.0 + 0.9.
    EXPECT_DOUBLE_EQ(module.last, 20.9);
}

TEST(TrendData, ALossBreaksTheLineWhereTheGapIsWideEnoughToShow) {
    // Reads a flat 21.0 log with a single loss and returns its segments. As the temperature never
    // changes, a break in the line can come only from the loss.
    const auto segmentsOf = [](std::int64_t ticks, std::int64_t lossTick) {
        SyntheticWatchLog log;
        log.modules = {"127.0.0.1:2000"};
        log.startMs = FixtureStartMs;
        log.ticks = ticks;
        log.temperature = [](std::size_t, std::int64_t) { return 21.0; };
        log.error = [lossTick](std::size_t, std::int64_t tick) {
            return tick == lossTick ? std::string("timeout") : std::string();
        };
        const TrendData data = Read(log.Text());
        return SegmentsOf(data.Modules()[0].buckets, data.BucketWidthMs());
    };
    // Forty ticks: a loss is wider than many buckets.
    const TraceSegments few = segmentsOf(40, 20);
    ASSERT_EQ(few.runs.size(), 2u);
    // The runs stop at the last sample before the loss, tick 19, and start again at the first one
    // after it, tick 21. The loss itself has its mark at tick 20, in neither run.
    EXPECT_EQ(few.runs[0].back().x(), static_cast<double>(FixtureStartMs + 19'000));
    EXPECT_EQ(few.runs[1].front().x(), static_cast<double>(FixtureStartMs + 21'000));
    EXPECT_EQ(few.lossTimes, std::vector<double>{static_cast<double>(FixtureStartMs + 20'000)});
    // A hundred thousand ticks: one loss is narrower than a bucket, only its mark shows.
    const TraceSegments many = segmentsOf(100'000, 50'000);
    // The bucket around tick 50,000 also holds good samples, so the line goes on through it, while
    // the mark keeps the exact time of the loss.
    EXPECT_EQ(many.runs.size(), 1u);
    EXPECT_EQ(many.lossTimes,
              std::vector<double>{static_cast<double>(FixtureStartMs + 50'000'000)});
}

TEST(TrendData, KeepsTheChosenModulesFromTheChosenTimeAndNamesTheBusiest) {
    SyntheticWatchLog log = SiteLog(100, 14, 1000);
    // Module m loses its first m ticks, so the busiest are the first ones.
    log.error = [](std::size_t m, std::int64_t tick) {
        // Replaces the error function of SiteLog, whose outage and scattered losses would upset
        // the counts below.
        return tick < static_cast<std::int64_t>(m) ? std::string("refused") : std::string();
    };
    const TrendData all = Read(log.Text());
    // 14 modules of 100 ticks; rows that are losses count too.
    EXPECT_EQ(all.Rows(), 1400);
    // The losses are 0 + 1 + ... + 13 = 91.
    EXPECT_EQ(all.Failed(), 13 * 14 / 2);
    EXPECT_EQ(all.Missed(), 0);
    // Samples per module fall from 100 for module 0 to 89 for module 11, so there are no ties and
    // the order is fixed. Modules 12 and 13 are left out.
    EXPECT_EQ(all.BusiestModules(12),
              (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    const TrendData chosen =
        Read(log.Text(), {{"127.0.0.1:2003", "127.0.0.1:2013"}, FixtureStartMs + 50'000});
    ASSERT_EQ(chosen.Modules().size(), 2u);
    EXPECT_EQ(chosen.Modules()[0].name, "127.0.0.1:2003");
    // Ticks 50 to 99 of two modules. The start time is included: without tick 50 there would be 98
    // rows.
    EXPECT_EQ(chosen.Rows(), 100);
    EXPECT_EQ(chosen.FirstTimeMs(), FixtureStartMs + 50'000);
}

// Each row's module is found by its name among many, and a module seen at the start and at the
// end of a long log keeps two buckets, not one for every column in between.
// The rows counted as the watch counts them, and the title saying so in French: a failed
// exchange (échec), a tick without an exchange (mesure manquée).
TEST(TrendData, RowsAreCountedInTheWatchsWordsAndTheTitleSaysThem) {
    struct Case {
        const char* error; // empty: a sample
        std::int64_t failed;
        std::int64_t missed;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"D\xE9"
         "lai de lecture",
         1, 0},
        {"Erreur de socket # 10061 Connexion refus\xE9"
         "e.",
         1, 0},
        {"missed: the previous exchange is still running", 0, 1},
        {"missed: waiting to reconnect", 0, 1},
        {"missed: stopped before the reply", 0, 1},
        {"missed", 1, 0}, // not the watch's own word: some failure's text
    };
    // Gathers the rows of the cases into one log, so that the totals can be checked after the
    // single rows.
    std::string log(WatchHeaderLine);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string row;
        const std::int64_t time = FixtureStartMs + static_cast<std::int64_t>(i) * 1000;
        if (*c.error == '\0')
            AppendWatchRow(row, time, "127.0.0.1:2000", 21.5);
        else
            AppendWatchRow(row, time, "127.0.0.1:2000", std::nullopt, c.error);
        // Each row is first read alone under its own header, so a wrong count points to one text;
        // the message prints it.
        const TrendData one = Read(std::string(WatchHeaderLine) + row);
        EXPECT_EQ(one.Failed(), c.failed) << c.error;
        EXPECT_EQ(one.Missed(), c.missed) << c.error;
        log += row;
    }
    const TrendData data = Read(log);
    // The one case with an empty error is the only temperature.
    EXPECT_EQ(data.Temperatures(), 1);
    TrendChart chart(QStringLiteral("site.csv"), {});
    // The title is looked at after Refresh, which hands the counts to the chart. It must use the
    // singular for one and the plural for three.
    chart.Refresh(data);
    EXPECT_TRUE(chart.title().contains(QStringLiteral("1 mesure, 3 échecs, 3 mesures manquées")))
        << chart.title().toStdString();
}

// 5,000 modules with two ticks each, then one more row for the first module an hour later. The
// late row stretches the time range for the whole log, yet a module without samples there must not
// gain buckets for it.
TEST(TrendData, ManyModulesCostWhatTheirRowsHold) {
    constexpr std::size_t ManyModules = 5'000;
    SyntheticWatchLog log = SiteLog(2, ManyModules, 1000);
    // Without this, SiteLog would lose some of these rows, tick 0 of module 0 among them, and the
    // sample counts below would be wrong.
    log.error = {};
    std::string text = log.Text();
    AppendWatchRow(text, FixtureStartMs + 3'600'000, "127.0.0.1:2000", 30.0);
    const TrendData data = Read(text);
    ASSERT_EQ(data.Modules().size(), ManyModules);
    for (const std::size_t m : {std::size_t{0}, std::size_t{1}, ManyModules - 1}) {
        const TrendData::Module& module = data.Modules()[m];
        EXPECT_EQ(module.name, "127.0.0.1:" + std::to_string(2000 + m));
        EXPECT_EQ(module.samples.size(), m == 0 ? 3u : 2u);
        // Over an hour's range the samples at 0 s and 1 s share a bucket. Module 0 has a second
        // one for its late sample and nothing for the time between.
        EXPECT_EQ(module.buckets.Buckets().size(), m == 0 ? 2u : 1u);
    }
    EXPECT_EQ(data.Modules()[0].last, 30.0);
}

} // namespace
