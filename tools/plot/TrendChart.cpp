/*
 * Draws a TrendData as one line per module, split into several series where losses break it, with
 * triangles for the losses on a hidden axis. Refresh is the way in: it settles which modules are
 * drawn, redraws those whose revision moved, then updates both axes and the title from that
 * choice. drawn_ holds the series of each module and is rebuilt whole when the choice changes. The
 * time span is kept, so that a resize can lay the time axis out again without the data.
 */
#include "TrendChart.h"

#include "TimeTicks.h"
#include "TraceSegments.h"

#include <QDateTime>
#include <QImage>
#include <QLegendMarker>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <array>
#include <cmath>

namespace quenlo::plot {

namespace {

const QString FontFamily = QStringLiteral("DejaVu Sans");
constexpr double LossMarkLevel = 0.035; // on the hidden 0..1 axis, just above the time axis
constexpr qreal LineWidth = 2.0;
constexpr qreal LossMarkSize = 9.0;
constexpr int WantedTimeIntervals = 8;
constexpr int TimeLabelPixels = 90;
constexpr int WantedTemperatureIntervals = 6;
// A host:port is far shorter; a longer name would push the plot out of the picture.
constexpr std::size_t MaxShownNameCharacters = 40;

QFont ChartFont(int pointSize, bool bold = false) {
    QFont font(FontFamily, pointSize);
    font.setBold(bold);
    return font;
}

// 1, 2, 2.5 or 5 times a power of ten, near span / intervals.
double RoundStep(double span, int intervals) {
    // The span must be above zero for the logarithm; the caller's margins of at least 0.2 on each
    // side see to that. A span of 22 over 6 intervals gives 3.67, power 1, and so a step of 5.
    const double rough = span / intervals;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
        if (factor * power >= rough)
            return factor * power;
    }
    // Reached when the rough step lies above 5 times the power: 33 over 6 gives 5.5, so the step
    // is 10.
    return 10 * power;
}

// "2 mesures": many is the plural form where it is not the word with an s.
QString Plural(const QLocale& locale, std::int64_t count, const QString& word,
               const QString& many = {}) {
    // French keeps the singular for 0 as well as 1: "0 mesure", "1 mesure", "2 mesures".
    const QString shown = count <= 1 ? word : many.isEmpty() ? word + QStringLiteral("s") : many;
    return locale.toString(static_cast<qlonglong>(count)) + QChar(' ') + shown;
}

// Shows the two largest units and drops the rest without rounding: 3725000 ms is 1 h 2 min 5 s and
// gives "1 h 02 min", while 93784000 ms gives "1 j 2 h".
QString DurationText(std::int64_t ms) {
    const std::int64_t seconds = ms / 1000;
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    if (days > 0)
        return QStringLiteral("%1 j %2 h").arg(days).arg(hours);
    if (hours > 0)
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes, 2, 10, QChar('0'));
    if (minutes > 0)
        return QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds % 60, 2, 10, QChar('0'));
    return QStringLiteral("%1 s").arg(seconds);
}

// A loss mark drawn once as an image: Qt Charts then paints every mark of a series in one go,
// instead of keeping a graphics item per mark.
QImage LossMarkImage(const QColor& colour) {
    const int side = static_cast<int>(LossMarkSize);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour.darker(130), 1));
    painter.setBrush(colour);
    // The half-pixel inset keeps the 1-pixel outline inside the image: with a side of 9 the
    // corners are (4.5, 0.5), (8.5, 8.5) and (0.5, 8.5).
    const QPointF corners[] = {{side / 2.0, 0.5}, {side - 0.5, side - 0.5}, {0.5, side - 0.5}};
    painter.drawPolygon(corners, 3);
    return image;
}

// The name cut after MaxShownNameCharacters characters (UTF-8), with an ellipsis when cut.
QString ShownModuleName(std::string_view name) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The cut falls on
        // the first byte of the 41st character, so no character is split, and a name of exactly 40
        // is shown whole.
        const bool startsCharacter = (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
        if (startsCharacter && ++characters > MaxShownNameCharacters)
            return QString::fromUtf8(name.data(), static_cast<qsizetype>(i)) + QChar(0x2026);
    }
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

// The slot is a rank among the busiest modules, not a module's index, so a module can change
// colour when the ranking does. The table needs an entry for each of MaxModules slots: raising
// that constant beyond the twelve listed would leave default, invalid colours at the end.
QColor TrendChart::ModuleColour(std::size_t slot) {
    // Distinct on white and from each other, dark enough for a 2-pixel line.
    static const std::array<QColor, MaxModules> colours{
        QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
        QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
        QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf), QColor(0xbc, 0xbd, 0x22),
        QColor(0x39, 0x3b, 0x79), QColor(0x7f, 0x7f, 0x7f), QColor(0x00, 0x5f, 0x5f)};
    return colours[slot % colours.size()];
}

TrendChart::TrendChart(QString fileName, QString title)
    : fileName_(std::move(fileName)), fixedTitle_(std::move(title)) {
    // Used for the numbers in the legend and the title; setLocalizeNumbers makes the axis labels
    // follow it too, with a decimal comma.
    setLocale(QLocale(QLocale::French, QLocale::France));
    setLocalizeNumbers(true);
    setBackgroundRoundness(0);
    setBackgroundBrush(Qt::white);
    setMargins(QMargins(MarginPixels, MarginPixels / 2, MarginPixels, MarginPixels / 2));
    setTitleFont(ChartFont(12, true));
    setTitleBrush(QColor(0x20, 0x20, 0x20));
    // Beside the plot, where the labels have room and never cover a line.
    legend()->setAlignment(Qt::AlignRight);
    legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    legend()->setFont(ChartFont(10));
    legend()->setShowToolTips(true);
    // The axes come first, because the loss legend is attached to two of them.
    SetUpAxes();
    SetUpLossLegend();
}

void TrendChart::SetUpAxes() {
    const QPen gridPen(QColor(0xdd, 0xdd, 0xdd), 1);
    timeAxis_ = new QDateTimeAxis(this);
    timeAxis_->setTitleText(QStringLiteral("Heure locale"));
    temperatureAxis_ = new QValueAxis(this);
    temperatureAxis_->setTitleText(QStringLiteral("Température (°C)"));
    // Dynamic ticks stand at the anchor plus whole multiples of the interval. With the anchor at 0
    // they match the limits UpdateTemperatureAxis sets, which are multiples of the same step.
    temperatureAxis_->setTickType(QValueAxis::TicksDynamic);
    temperatureAxis_->setTickAnchor(0);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(timeAxis_), static_cast<QAbstractAxis*>(temperatureAxis_)}) {
        axis->setLabelsFont(ChartFont(9));
        axis->setTitleFont(ChartFont(10));
        axis->setGridLinePen(gridPen);
        axis->setLinePenColor(QColor(0x88, 0x88, 0x88));
    }
    addAxis(timeAxis_, Qt::AlignBottom);
    addAxis(temperatureAxis_, Qt::AlignLeft);
    // A fixed scale of its own keeps the loss marks at one height, whatever the temperature range
    // becomes.
    lossAxis_ = new QValueAxis(this);
    lossAxis_->setRange(0, 1);
    addAxis(lossAxis_, Qt::AlignRight);
    lossAxis_->setVisible(false);
}

void TrendChart::SetUpLossLegend() {
    // Stands in the legend for the loss marks of every module, which are not listed themselves.
    lossLegend_ = new QScatterSeries(this);
    lossLegend_->setName(QStringLiteral("échec ou mesure manquée (repère sur l'axe)"));
    lossLegend_->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    lossLegend_->setMarkerSize(LossMarkSize);
    AddLossLegend();
}

void TrendChart::AddLossLegend() {
    // A series has to be in the chart before it can be attached to the chart's axes; the same
    // order holds in AddRun and ChooseModules.
    addSeries(lossLegend_);
    lossLegend_->attachAxis(timeAxis_);
    lossLegend_->attachAxis(lossAxis_);
    lossLegend_->setColor(QColor(0x55, 0x55, 0x55));
    lossLegend_->setBorderColor(QColor(0x55, 0x55, 0x55));
}

// Works on markers the legend already has, so the series must have been added to the chart before.
void TrendChart::HideFromLegend(QAbstractSeries* series) {
    for (QLegendMarker* marker : legend()->markers(series))
        marker->setVisible(false);
}

void TrendChart::Refresh(const TrendData& data) {
    // Has to come first: the indices in drawn_ are only good for the data they were chosen from,
    // and everything below looks modules up through them.
    ChooseModules(data);
    for (DrawnModule& drawn : drawn_) {
        if (drawn.revision != data.Modules()[drawn.index].revision)
            DrawModule(data, drawn);
    }
    UpdateTemperatureAxis(data);
    UpdateTimeAxis(data);
    UpdateTitle(data);
}

void TrendChart::ChooseModules(const TrendData& data) {
    const std::vector<std::size_t> busiest = data.BusiestModules(MaxModules);
    // The order counts as well as the set, so two modules trading ranks cause a rebuild. The
    // generation is compared because the same index can mean another module once the data was
    // cleared. The size check comes before std::equal, which would otherwise read past the end of
    // a shorter drawn_.
    const bool same = generation_ == data.Generation() && busiest.size() == drawn_.size() &&
                      std::equal(busiest.begin(), busiest.end(), drawn_.begin(),
                                 [](std::size_t index, const DrawnModule& drawn) {
                                     return index == drawn.index;
                                 });
    // Set before the early return, since the title's note needs the new count even when the drawn
    // modules stay the same.
    moduleCount_ = data.Modules().size();
    if (same)
        return;
    RemoveDrawnModules();
    generation_ = data.Generation();
    for (std::size_t slot = 0; slot < busiest.size(); ++slot) {
        DrawnModule& drawn = drawn_.emplace_back();
        drawn.index = busiest[slot];
        // The complement differs from the current revision whatever its value, so Refresh draws
        // the new module in the same pass.
        drawn.revision = ~data.Modules()[drawn.index].revision;
        drawn.colour = ModuleColour(slot);
        // The colour must be set by now, as AddRun builds the pen from it. The list is still empty
        // during the call, which is what gives this first run the module's legend entry.
        drawn.runs.push_back(AddRun(drawn));
        drawn.losses = new QScatterSeries(this);
        drawn.losses->setMarkerSize(LossMarkSize);
        drawn.losses->setLightMarker(LossMarkImage(drawn.colour));
        addSeries(drawn.losses);
        drawn.losses->attachAxis(timeAxis_);
        drawn.losses->attachAxis(lossAxis_);
        HideFromLegend(drawn.losses);
    }
    // Last in the legend, below the modules.
    removeSeries(lossLegend_);
    AddLossLegend();
}

void TrendChart::RemoveDrawnModules() {
    for (DrawnModule& drawn : drawn_) {
        for (QLineSeries* run : drawn.runs) {
            // removeSeries hands ownership back to the caller, so the series must be deleted here
            // or it would linger until the chart goes.
            removeSeries(run);
            delete run;
        }
        removeSeries(drawn.losses);
        delete drawn.losses;
    }
    drawn_.clear();
}

QLineSeries* TrendChart::AddRun(const DrawnModule& drawn) {
    auto* run = new QLineSeries(this);
    addSeries(run);
    run->attachAxis(timeAxis_);
    run->attachAxis(temperatureAxis_);
    QPen pen(drawn.colour, LineWidth);
    // Round joins cost a curve per point; a decimated line has thousands of sharp turns.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::BevelJoin);
    run->setPen(pen);
    // Only seen when DrawModule makes points visible, for a run of one point: a dot of 5 pixels
    // against a line of 2.
    run->setMarkerSize(LineWidth * 2.5);
    // One legend entry per module, held by its first run. Callers must append the run after this
    // call, not before, or that first one would be hidden as well.
    if (!drawn.runs.empty())
        HideFromLegend(run);
    return run;
}

void TrendChart::DrawModule(const TrendData& data, DrawnModule& drawn) {
    const TrendData::Module& module = data.Modules()[drawn.index];
    drawn.revision = module.revision;
    TraceSegments segments = SegmentsOf(module.buckets, data.BucketWidthMs());
    // One run stays even for a module without temperatures, because it carries the legend entry.
    // Surplus runs are taken from the back for the same reason: the front one keeps the name.
    const std::size_t runCount = std::max<std::size_t>(segments.runs.size(), 1);
    while (drawn.runs.size() > runCount) {
        removeSeries(drawn.runs.back());
        delete drawn.runs.back();
        drawn.runs.pop_back();
    }
    while (drawn.runs.size() < runCount)
        drawn.runs.push_back(AddRun(drawn));
    for (std::size_t i = 0; i < segments.runs.size(); ++i) {
        QLineSeries* run = drawn.runs[i];
        // A run whose points did not change is left alone, so growth at the end of a log does not
        // replace the earlier runs.
        if (run->points() != segments.runs[i])
            run->replace(segments.runs[i]);
        // A lone temperature between losses would draw no line at all.
        run->setPointsVisible(segments.runs[i].size() == 1);
    }
    QList<QPointF> marks;
    marks.reserve(static_cast<qsizetype>(segments.lossTimes.size()));
    for (const double time : segments.lossTimes)
        marks.append(QPointF(time, LossMarkLevel));
    if (drawn.losses->points() != marks)
        drawn.losses->replace(marks);
    const QString name = LegendText(module);
    if (drawn.runs.front()->name() != name)
        drawn.runs.front()->setName(name);
}

QString TrendChart::LegendText(const TrendData::Module& module) const {
    const QString name = ShownModuleName(module.name);
    // Without a temperature there is no last, lowest or highest value to show.
    if (module.temperatures == 0)
        return name + QStringLiteral(" — aucune mesure");
    const QLocale& l = locale();
    // The arguments go in with one call, which replaces all the markers in a single pass: a "%2"
    // inside a module's name stays as it is.
    return QStringLiteral("%1 — %2 °C (min %3 · max %4)")
        .arg(name, l.toString(module.last, 'f', 1), l.toString(module.min, 'f', 1),
             l.toString(module.max, 'f', 1));
}

void TrendChart::UpdateTemperatureAxis(const TrendData& data) {
    double low = 0;
    double high = 0;
    bool any = false;
    for (const DrawnModule& drawn : drawn_) {
        const TrendData::Module& module = data.Modules()[drawn.index];
        if (module.temperatures == 0)
            continue;
        // The first module with temperatures sets both limits. Starting from the zeros above would
        // pull 0 °C into every range.
        low = any ? std::min(low, module.min) : module.min;
        high = any ? std::max(high, module.max) : module.max;
        any = true;
    }
    if (!any) {
        low = 0;
        high = 30;
    }
    // The floor of 0.2 gives a constant temperature, whose span is 0, a range to be drawn in.
    const double margin = std::max((high - low) * 0.05, 0.2);
    const double step = RoundStep(high - low + 2 * margin, WantedTemperatureIntervals);
    // Both ends move outwards to whole steps. For 18 to 38 °C the margin is 1 and the step 5, so
    // 17 goes down to 15 and 39 up to 40.
    const double from = std::floor((low - margin) / step) * step;
    const double to = std::ceil((high + margin) / step) * step;
    if (temperatureRange_ == std::make_pair(from, to))
        return;
    temperatureRange_ = {from, to};
    temperatureAxis_->setTickInterval(step);
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
    // Only %1 is replaced, which leaves a printf format for the axis: "%.1f" for one decimal.
    temperatureAxis_->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
    temperatureAxis_->setRange(from, to);
}

void TrendChart::UpdateTimeAxis(const TrendData& data) {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // An empty log gets the present moment as both ends, so the axis still has a date to show.
    timeSpan_ =
        data.Empty() ? std::pair{now, now} : std::pair{data.FirstTimeMs(), data.LastTimeMs()};
    LayOutTimeAxis();
}

void TrendChart::resizeEvent(QGraphicsSceneResizeEvent* event) {
    // The base class goes first, to handle the new size before the axis is laid out for it.
    QChart::resizeEvent(event);
    LayOutTimeAxis();
}

void TrendChart::LayOutTimeAxis() {
    const auto [first, last] = timeSpan_;
    // Qt gives seconds and RoundTimeTicks wants milliseconds: one hour ahead of UTC is 3600, so
    // 3600000.
    const std::int64_t offset =
        std::int64_t{QDateTime::fromMSecsSinceEpoch(first).offsetFromUtc()} * 1000;
    // Room for a label of "dd/MM HH:mm" and some air between labels, beside the legend.
    const int plotWidth = static_cast<int>(size().width() * 0.65);
    // A chart 600 pixels wide leaves 390 for the plot and so 4 intervals; at 1200 it is 780 and 8,
    // the upper limit. A very narrow chart still gets 2.
    const int wanted = std::clamp(plotWidth / TimeLabelPixels, 2, WantedTimeIntervals);
    const TimeTicks ticks = RoundTimeTicks(first, last, offset, wanted);
    const std::int64_t step = (ticks.toMs - ticks.fromMs) / std::max(ticks.tickCount - 1, 1);
    // The date appears once the data spans more than 24 hours. Below that, seconds are shown when
    // ticks are less than a minute apart, as neighbouring labels could otherwise read the same: 5
    // ticks over 2 minutes are 30 s apart.
    const QString format = last - first > 24 * 3600 * 1000 ? QStringLiteral("dd/MM HH:mm")
                           : step < 60 * 1000              ? QStringLiteral("HH:mm:ss")
                                                           : QStringLiteral("HH:mm");
    if (format != timeFormat_) {
        timeFormat_ = format;
        timeAxis_->setFormat(format);
    }
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(ticks.fromMs);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(ticks.toMs);
    if (timeAxis_->tickCount() != ticks.tickCount)
        timeAxis_->setTickCount(ticks.tickCount);
    if (timeAxis_->min() != from || timeAxis_->max() != to)
        timeAxis_->setRange(from, to);
}

// Needs data that is not empty, which UpdateTitle checks first. The end has no date when it falls
// on the same local day: "15/12/2026 10:00:00 → 11:02:05 (1 h 02 min)".
QString TrendChart::TimeSpanText(const TrendData& data) const {
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(data.FirstTimeMs());
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(data.LastTimeMs());
    const QString end = first.date() == last.date()
                            ? last.toString(QStringLiteral("HH:mm:ss"))
                            : last.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return QStringLiteral("%1 → %2 (%3)")
        .arg(first.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), end,
             DurationText(data.LastTimeMs() - data.FirstTimeMs()));
}

void TrendChart::UpdateTitle(const TrendData& data) {
    // The title is rich text (for the note's second line).
    QString text = fixedTitle_.toHtmlEscaped();
    if (text.isEmpty()) {
        const QLocale& l = locale();
        // Escaped like the fixed title, so that a '<' or '&' in the file's name is shown and not
        // read as markup.
        QStringList parts{fileName_.toHtmlEscaped()};
        if (data.Empty()) {
            parts << QStringLiteral("aucune mesure");
        } else {
            parts << TimeSpanText(data);
            // The watch's words: a failed exchange, a missed tick (no exchange).
            parts << Plural(l, data.Temperatures(), QStringLiteral("mesure")) +
                         QStringLiteral(", ") + Plural(l, data.Failed(), QStringLiteral("échec")) +
                         QStringLiteral(", ") +
                         Plural(l, data.Missed(), QStringLiteral("mesure manquée"),
                                QStringLiteral("mesures manquées"));
        }
        text = parts.join(QStringLiteral("  ·  "));
    }
    // The note follows a fixed title too. The test also keeps the unsigned subtraction below from
    // wrapping.
    if (moduleCount_ > MaxModules) {
        const auto leftOut = static_cast<qlonglong>(moduleCount_ - MaxModules);
        text += QStringLiteral("<br><small>%1 modules tracés (les plus fournis), %2 laissé%3 de "
                               "côté</small>")
                    .arg(MaxModules)
                    .arg(leftOut)
                    .arg(leftOut > 1 ? QStringLiteral("s") : QString());
    }
    if (title() != text)
        setTitle(text);
}

} // namespace quenlo::plot
