#pragma once

#include "TrendData.h"

#include <QChart>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <vector>

namespace quenlo::plot {

// The temperature chart of a watch log: one line per module (the busiest MaxModules), broken
// where samples were lost, each loss marked just above the time axis, and the last, lowest and
// highest temperature of each module in the legend. Refresh() redraws only the modules whose
// data changed, at a cost set by the number of buckets, not of samples.
class TrendChart : public QChart {
public:
    static constexpr std::size_t MaxModules = 12;
    static constexpr int MarginPixels = 12;

    // An empty title asks for the default one: the file name, the time span, the numbers of
    // samples, of failed exchanges and of missed ticks.
    TrendChart(QString fileName, QString title);

    void Refresh(const TrendData& data);

    // The colour of the n-th drawn module.
    static QColor ModuleColour(std::size_t slot);

private:
    struct DrawnModule {
        std::size_t index = 0;
        std::uint64_t revision = 0;
        QColor colour;
        std::vector<QLineSeries*> runs; // the first one stands for the module in the legend
        QScatterSeries* losses = nullptr;
    };

    void SetUpAxes();
    void SetUpLossLegend();
    void AddLossLegend();
    void ChooseModules(const TrendData& data);
    void RemoveDrawnModules();
    void DrawModule(const TrendData& data, DrawnModule& drawn);
    QLineSeries* AddRun(const DrawnModule& drawn);
    void UpdateTemperatureAxis(const TrendData& data);
    void UpdateTimeAxis(const TrendData& data);
    // The time axis for the log's span and the chart's width.
    void LayOutTimeAxis();
    void resizeEvent(QGraphicsSceneResizeEvent* event) override;
    void UpdateTitle(const TrendData& data);
    QString LegendText(const TrendData::Module& module) const;
    QString TimeSpanText(const TrendData& data) const;
    void HideFromLegend(QAbstractSeries* series);

    QString fileName_;
    QString fixedTitle_;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* temperatureAxis_ = nullptr;
    QValueAxis* lossAxis_ = nullptr; // hidden, 0..1, where the loss marks sit
    QScatterSeries* lossLegend_ = nullptr;
    std::vector<DrawnModule> drawn_;
    std::uint64_t generation_ = ~std::uint64_t{0};
    std::size_t moduleCount_ = 0;
    QString timeFormat_;
    std::pair<std::int64_t, std::int64_t> timeSpan_{0, 0};
    std::pair<double, double> temperatureRange_{0, 0};
};

} // namespace quenlo::plot
