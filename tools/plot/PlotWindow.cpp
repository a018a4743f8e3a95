/*
 * Shows the chart in a window and keeps the chart and the status line in step with the followed
 * log. The follower's Changed signal leads to Redraw, which hands the shared TrendData to the
 * chart, and Failed leads to ShowProblem. The trend and the follower are held by reference and
 * must outlive the window, while the chart passes to the QChartView, which deletes it.
 */
#include "PlotWindow.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStatusBar>

namespace quenlo::plot {

PlotWindow::PlotWindow(const QString& logPath, TrendData& trend, LogFollower& follower,
                       TrendChart* chart, QSize chartSize)
    : logPath_(logPath), data_(trend), follower_(follower), chart_(chart),
      view_(new QChartView(chart, this)), status_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("%1 — quenlo-plot").arg(QFileInfo(logPath).fileName()));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setBackgroundBrush(Qt::white);
    setCentralWidget(view_);
    statusBar()->addWidget(status_, 1);
    // The status bar's height is added so that the chart itself gets about the size asked for.
    resize(chartSize + QSize(0, statusBar()->sizeHint().height()));
    connect(&follower_, &LogFollower::Changed, this, &PlotWindow::Redraw);
    connect(&follower_, &LogFollower::Failed, this, &PlotWindow::ShowProblem);
    // Draws the rows already read, then starts following with both signals connected, so none is
    // missed.
    Redraw();
    follower_.Follow();
}

void PlotWindow::Redraw() {
    chart_->Refresh(data_);
    const QLocale& locale = chart_->locale();
    QString text = QStringLiteral("Suivi de %1 : %2 lignes")
                       .arg(logPath_, locale.toString(static_cast<qlonglong>(data_.Rows())));
    if (!data_.Empty())
        text += QStringLiteral(", la dernière à %1")
                    .arg(QDateTime::fromMSecsSinceEpoch(data_.LastTimeMs())
                             .toString(QStringLiteral("HH:mm:ss")));
    status_->setText(text);
}

void PlotWindow::ShowProblem() {
    const auto& problem = follower_.Problem();
    if (!problem)
        return;
    const QString where =
        problem->line > 0 ? QStringLiteral("%1:%2").arg(logPath_).arg(problem->line) : logPath_;
    status_->setText(QStringLiteral("Suivi arrêté : %1 : %2")
                         .arg(where, QString::fromStdString(problem->message)));
}

} // namespace quenlo::plot
