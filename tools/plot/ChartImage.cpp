#include "ChartImage.h"

#include <QApplication>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

namespace quenlo::plot {

namespace {

// What browsers take a pixel to be, so that the SVG shows at the size asked.
constexpr int CssPixelsPerInch = 96;

// Paints the chart on the painter's whole device; the chart stays owned by its caller.
void PaintChart(QChart& chart, QSize size, QPainter& painter) {
    QGraphicsScene scene;
    scene.addItem(&chart);
    chart.setGeometry(QRectF(QPointF(0, 0), size));
    if (chart.layout())
        chart.layout()->activate();
    // The chart lays its items out in posted events.
    QApplication::processEvents();
    scene.setSceneRect(QRectF(QPointF(0, 0), size));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    scene.render(&painter, QRectF(QPointF(0, 0), size), scene.sceneRect());
    scene.removeItem(&chart);
}

} // namespace

QImage RenderChart(QChart& chart, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintChart(chart, size, painter);
    painter.end();
    return image;
}

bool WriteChartImage(QChart& chart, QSize size, const QString& path, QString& error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setResolution(CssPixelsPerInch);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(chart.title());
        QPainter painter(&svg);
        PaintChart(chart, size, painter);
        painter.end();
    } else if (!RenderChart(chart, size).save(&file, "PNG")) {
        error = QStringLiteral("the PNG encoder failed");
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace quenlo::plot
