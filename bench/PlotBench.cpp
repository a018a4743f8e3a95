// quenlo-plot's speed goals, each measured against a baseline in the same run:
// - loading a 1,000,000-row watch log and rendering it to PNG costs at most 3 times reading and
//   parsing the same log without drawing;
// - redrawing the window's chart after one appended row costs at most 1.5 times as much with
//   1,000,000 rows as with 1,000.
// Each benchmark reports the ratio and its goal as the counters `ratio` and `goal_max`.

#include "ChartImage.h"
#include "LogFollower.h"
#include "RunBenchmarks.h"
#include "SyntheticWatchLog.h"
#include "TrendChart.h"
#include "TrendData.h"
#include "WatchLogReader.h"

#include <QApplication>
#include <QChartView>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace quenlo::plot;

namespace {

constexpr std::size_t Modules = 4;
constexpr std::int64_t MillionRowTicks = 1'000'000 / Modules;
constexpr std::int64_t ThousandRowTicks = 1'000 / Modules;
const QSize PictureSize(1200, 600);

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString WriteLog(const QTemporaryDir& folder, const QString& name, std::int64_t ticks) {
    const QString path = folder.filePath(name);
    const std::string text = SiteLog(ticks, Modules, 1000).Text();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()))
        return {};
    return path;
}

struct CountingSink : ParsedRowSink {
    std::int64_t rows = 0;
    void AddRow(const ParsedRow&) override { ++rows; }
};

// The baseline: the file read in the same chunks and parsed, every row handed over, nothing kept.
std::int64_t ReadAndParse(const QString& path) {
    CountingSink sink;
    WatchLogReader reader(sink);
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    std::vector<char> chunk(4 << 20);
    for (ssize_t got; (got = read(fd, chunk.data(), chunk.size())) > 0;)
        reader.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    reader.Finish();
    close(fd);
    return sink.rows;
}

// What `quenlo-plot LOG -o trend.png` does after start-up.
bool LoadAndRender(const QString& path, const QString& picture) {
    TrendData data;
    LogFollower follower(path, data);
    if (!follower.ReadAll())
        return false;
    TrendChart chart(QStringLiteral("site.csv"), {});
    chart.Refresh(data);
    QString error;
    return WriteChartImage(chart, PictureSize, picture, error);
}

void BM_LoadAndRenderMillionRowsVersusParse(benchmark::State& state) {
    QTemporaryDir folder;
    const QString log = WriteLog(folder, QStringLiteral("site.csv"), MillionRowTicks);
    const QString picture = folder.filePath(QStringLiteral("trend.png"));
    ReadAndParse(log); // the file in the page cache for both
    std::vector<double> parse;
    std::vector<double> render;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(ReadAndParse(log));
        parse.push_back(SecondsSince(start));
        start = Clock::now();
        if (!LoadAndRender(log, picture))
            state.SkipWithError("the picture was not written");
        render.push_back(SecondsSince(start));
    }
    state.counters["parse_ms"] = Median(parse) * 1000;
    state.counters["render_ms"] = Median(render) * 1000;
    state.counters["ratio"] = Median(render) / Median(parse);
    state.counters["goal_max"] = 3.0;
}

// The window's chart view over a log, redrawn after each appended row as the window does.
class LiveChart {
public:
    LiveChart(const QTemporaryDir& folder, const QString& name, std::int64_t ticks)
        : path_(WriteLog(folder, name, ticks)), follower_(path_, data_),
          chart_(new TrendChart(QStringLiteral("site.csv"), {})), view_(chart_),
          nextTime_(FixtureStartMs + ticks * 1000) {
        follower_.ReadNew();
        chart_->Refresh(data_);
        view_.setRenderHint(QPainter::Antialiasing);
        view_.resize(PictureSize);
        view_.show();
        Redraw();
    }

    double AppendAndRedraw() {
        std::string row;
        AppendWatchRow(row, nextTime_, "127.0.0.1:2000",
                       21.0 + static_cast<double>(nextTime_ / 1000 % 7) * 0.1);
        nextTime_ += 1000;
        QFile file(path_);
        file.open(QIODevice::Append);
        file.write(row.data(), static_cast<qint64>(row.size()));
        file.close();
        const auto start = Clock::now();
        follower_.ReadNew();
        chart_->Refresh(data_);
        Redraw();
        return SecondsSince(start);
    }

    std::int64_t Rows() const { return data_.Rows(); }

private:
    // The chart lays itself out in posted events, then the view paints it all.
    void Redraw() {
        QApplication::processEvents();
        benchmark::DoNotOptimize(view_.grab());
    }

    QString path_;
    TrendData data_;
    LogFollower follower_;
    TrendChart* chart_; // owned by the view
    QChartView view_;
    std::int64_t nextTime_;
};

void BM_LiveRedrawMillionVersusThousandRows(benchmark::State& state) {
    QTemporaryDir folder;
    LiveChart small(folder, QStringLiteral("small.csv"), ThousandRowTicks);
    LiveChart large(folder, QStringLiteral("large.csv"), MillionRowTicks);
    std::vector<double> smallTimes;
    std::vector<double> largeTimes;
    for (auto _ : state) {
        // Taking turns spreads the machine's noise over both.
        smallTimes.push_back(small.AppendAndRedraw());
        largeTimes.push_back(large.AppendAndRedraw());
    }
    state.counters["rows_small"] = static_cast<double>(small.Rows());
    state.counters["rows_large"] = static_cast<double>(large.Rows());
    state.counters["small_ms"] = Median(smallTimes) * 1000;
    state.counters["large_ms"] = Median(largeTimes) * 1000;
    state.counters["ratio"] = Median(largeTimes) / Median(smallTimes);
    state.counters["goal_max"] = 1.5;
}

BENCHMARK(BM_LoadAndRenderMillionRowsVersusParse)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveRedrawMillionVersusThousandRows)
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// Charts need an application object; the offscreen platform needs no display.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    return RunBenchmarks(argc, argv);
}
