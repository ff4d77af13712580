#pragma once
// The toolkit's one coordinate rule. Geometry given by callers in the platform's y-up form
// (origin at the lower left, anchors with (0, 0) at the lower-left corner) is turned into
// Qt's y-down form here and nowhere else. Each conversion is its own inverse.
#include <QPointF>
#include <QRectF>

namespace gw::ycoord {

// A unit point of a layer ((0, 0)..(1, 1)).
inline QPointF unitPoint(QPointF p) { return {p.x(), 1.0 - p.y()}; }
// A point inside a container of the given height.
inline QPointF point(QPointF p, qreal containerHeight) { return {p.x(), containerHeight - p.y()}; }
// A rectangle inside a container of the given height.
inline QRectF rect(const QRectF& r, qreal containerHeight) {
    return {r.x(), containerHeight - r.y() - r.height(), r.width(), r.height()};
}

// A displacement (offsets, shadow offsets).
inline QPointF vector(QPointF v) { return {v.x(), -v.y()}; }

}  // namespace gw::ycoord
