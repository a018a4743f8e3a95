#pragma once

#include "LogFollower.h"
#include "TrendChart.h"
#include "TrendData.h"

#include <QChartView>
#include <QLabel>
#include <QMainWindow>

namespace quenlo::plot {

// The window of `quenlo-plot LOG.csv`: the chart of the log, redrawn as the log grows, and a
// status line saying what is followed and how far.
class PlotWindow : public QMainWindow {
    Q_OBJECT
public:
    // The follower has read the log once already; the window starts following it.
    PlotWindow(const QString& logPath, TrendData& trend, LogFollower& follower, TrendChart* chart,
               QSize chartSize);

    TrendChart& Chart() { return *chart_; }
    QString StatusText() const { return status_->text(); }

private:
    void Redraw();
    void ShowProblem();

    QString logPath_;
    TrendData& data_;
    LogFollower& follower_;
    TrendChart* chart_;
    QChartView* view_;
    QLabel* status_;
};

} // namespace quenlo::plot
