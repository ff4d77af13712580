/*
 * Paints in horizontal bands, each low enough to stay under the span count at which the thread
 * pool steps in. One function splits a caller's painting, the other a widget's rendering into a
 * pixmap.
 */
#include "ui/GWPaintBands.h"

#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>

namespace gw {

namespace {

// A band's rows in points: a rounded edge gives three spans a device row, and the pool takes
// over from 96 spans.
int bandRows(double devicePixelRatio) {
    // Three spans a row make 72, below the 96.
    constexpr int kBandDeviceRows = 24;
    // A ratio of 2 gives 12 points; at least 1 keeps the loops advancing.
    return std::max(1, int(kBandDeviceRows / std::max(1.0, devicePixelRatio)));
}

}  // namespace

void paintInBands(QPainter& painter, const QRect& area, double devicePixelRatio,
                  const std::function<void(const QRect& band)>& paint) {
    const int rows = bandRows(devicePixelRatio);
    for (int y = area.top(); y <= area.bottom(); y += rows) {
        const QRect band(area.left(), y, area.width(), std::min(rows, area.bottom() + 1 - y));
        painter.save();
        // Intersecting keeps the caller's own clip, and restore undoes the band's. paint runs once
        // for each band.
        painter.setClipRect(band, Qt::IntersectClip);
        paint(band);
        painter.restore();
    }
}

QPixmap grabInBands(QWidget* widget, const QColor& background) {
    if (!widget || widget->size().isEmpty()) return {};
    const double dpr = widget->devicePixelRatioF();
    QPixmap picture((QSizeF(widget->size()) * dpr).toSize());
    picture.setDevicePixelRatio(dpr);
    picture.fill(background);
    const int rows = bandRows(dpr);
    for (int y = 0; y < widget->height(); y += rows) {
        const QRect band(0, y, widget->width(), std::min(rows, widget->height() - y));
        // render puts the region's corner at the given offset, so without it every band would land
        // at the top.
        widget->render(&picture, band.topLeft(), QRegion(band), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    return picture;
}

}  // namespace gw
