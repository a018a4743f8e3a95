#pragma once

#include <QChart>
#include <QImage>
#include <QSize>
#include <QString>

namespace quenlo::plot {

// Lays the chart out at the given size and paints it into an image, as a window would show it.
QImage RenderChart(QChart& chart, QSize size);

// Writes the chart as PNG, or as SVG when the path ends in .svg, all or nothing (the file is
// replaced only once complete). On failure, why in error.
bool WriteChartImage(QChart& chart, QSize size, const QString& path, QString& error);

} // namespace quenlo::plot
