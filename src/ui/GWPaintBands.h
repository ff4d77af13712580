#pragma once
// Painting in bands of a few device rows: the toolkit's raster engine hands a fill of more
// spans than that to its thread pool and waits for the pool, whose threads a busy machine may
// not run for tens of milliseconds. A band's fills stay on the painting thread.
#include <QColor>
#include <QPixmap>
#include <QRect>

#include <functional>

class QPainter;
class QWidget;

namespace gw {

// Paints area (in the painter's coordinates) band by band, the painter clipped to each band
// in turn.
void paintInBands(QPainter& painter, const QRect& area, double devicePixelRatio,
                  const std::function<void(const QRect& band)>& paint);
// What widget->grab() gives, rendered band by band over background (transparent by default;
// an opaque one makes the picture opaque wherever the widget leaves it see-through).
QPixmap grabInBands(QWidget* widget, const QColor& background = Qt::transparent);

}  // namespace gw
