/*
 * Draws a borderless popover with an arrow, sizes it around its content and places it so that the
 * arrow points at a spot. Rectangles and points are y-up, as popoverScreenRect() makes them, and
 * are turned to y-down where Qt geometry is set or painted. The frame view works out the content
 * area, the outline and the attachment point from its stored measures; the window changes its own
 * frame together with those measures, so the content keeps its size. The controller puts the
 * attachment point on the spot and shows or closes the window, with a fade if it animates.
 */
#include "ui/GWPopover.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

#include "ui/GWArtwork.h"
#include "ui/GWUIImage.h"

namespace gw {
namespace {

bool liesSideways(int position) {
    const GWPopoverArrowEdge e = arrowEdgeOfPosition(position);
    return e == GWPopoverArrowEdge::Left || e == GWPopoverArrowEdge::Right;
}

// y-up rectangle edges.
double minX(const QRectF& r) { return r.x(); }
double maxX(const QRectF& r) { return r.x() + r.width(); }
double minY(const QRectF& r) { return r.y(); }
double maxY(const QRectF& r) { return r.y() + r.height(); }
double midX(const QRectF& r) { return r.x() + r.width() / 2; }
double midY(const QRectF& r) { return r.y() + r.height() / 2; }

// An arc of a corner in y-up terms (angles counter-clockwise from +x); a square corner when
// the radius is not positive.
void corner(QPainterPath& path, QPointF cornerPoint, QPointF centre, double r, double fromDegrees) {
    // Corners are turned clockwise: from 90 degrees the arc runs from the circle's top to its
    // right. Without a radius the line goes to the corner itself.
    if (r <= 0) {
        path.lineTo(cornerPoint);
        return;
    }
    // QPainterPath counts angles with y pointing down: negate them for y-up coordinates.
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -fromDegrees, 90);
}

// A y-up rectangle less margins (top is the upper side), and the other way round.
QRectF insetUp(const QRectF& r, const QMarginsF& m) {
    // The bottom margin moves y, because y is the lower edge; outsetUp() with the same margins
    // undoes this.
    return {r.x() + m.left(), r.y() + m.bottom(), r.width() - m.left() - m.right(), r.height() - m.top() - m.bottom()};
}
QRectF outsetUp(const QRectF& r, const QMarginsF& m) {
    return {r.x() - m.left(), r.y() - m.bottom(), r.width() + m.left() + m.right(), r.height() + m.top() + m.bottom()};
}

}  // namespace

GWPopoverArrowEdge arrowEdgeOfPosition(int position) {
    // Positions 1, 10 and 11 have the arrow on top, and so does a number outside 0 to 11, as in
    // attachmentPointForRect().
    switch (position) {
        case 0: case 4: case 5: return GWPopoverArrowEdge::Right;
        case 2: case 6: case 7: return GWPopoverArrowEdge::Left;
        case 3: case 8: case 9: return GWPopoverArrowEdge::Bottom;
        default: return GWPopoverArrowEdge::Top;
    }
}

// Its own inverse: y 100 with height 50 becomes -150, and -150 becomes 100 again.
QRectF popoverScreenRect(const QRectF& r) { return {r.x(), -r.y() - r.height(), r.width(), r.height()}; }
QPointF popoverScreenPoint(QPointF p) { return {p.x(), -p.y()}; }

QImage drawPopoverPattern(double dpr) {
    QImage img = GWArtwork::canvas({8, 8}, dpr);
    img.fill(QColor(44, 46, 54, 245));
    QPainter p(&img);
    // One-point dots.
    p.fillRect(QRectF(1, 1, 1, 1), QColor(54, 56, 66, 245));
    p.fillRect(QRectF(5, 5, 1, 1), QColor(54, 56, 66, 245));
    return img;
}

// ---- Frame view

GWPopoverWindowFrame::GWPopoverWindowFrame(QWidget* parent) : QWidget(parent) {}

QBrush GWPopoverWindowFrame::backgroundColor() const {
    return backgroundColor_.value_or(QBrush(GWArtwork::imageNamed("popover_pattern", devicePixelRatioF())));
}

void GWPopoverWindowFrame::setShadow(const GWPopoverShadow& shadow) {
    if (shadow == shadow_) return;
    shadow_ = shadow;
    // paintEvent() compares size, scale and outline but not the shadow itself, so a new shadow
    // must drop the picture here.
    shadowPicture_ = {};
    update();
}

QMarginsF GWPopoverWindowFrame::shadowMargins() const {
    if (shadow_.isNone()) return {};
    // The blur reaches about its radius beyond the spread outline.
    const double reach = std::max(0.0, shadow_.blurRadius) + std::max(0.0, shadow_.spread);
    // The offset is y-up, so a negative y enlarges the bottom margin: blur 10, spread 2 and offset
    // (0, -4) give 12 left and right, 8 on top and 16 below. A side the shadow is moved away from
    // never goes under 0.
    const QPointF o = shadow_.offset;
    return {std::max(0.0, reach - o.x()), std::max(0.0, reach + o.y()), std::max(0.0, reach + o.x()),
            std::max(0.0, reach - o.y())};
}

// Peels off shadow, border, arrow room and view margin in turn. Without shadow, 200 x 100 with
// border 2, arrow height 10, distance 3, margin 5 and the arrow on top leaves (7, 7, 186, 73).
QRectF GWPopoverWindowFrame::contentRectForFrameRect(const QRectF& outer) const {
    const QRectF frame = insetUp(outer, shadowMargins());
    QRectF r = frame.adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
    // The distance is room beyond the drawn arrow, a gap between its tip and the attachment point.
    const double t = arrowHeight_ + distance_;
    switch (arrowEdgeOfPosition(popoverPosition_)) {
        case GWPopoverArrowEdge::Right: r.setWidth(r.width() - t); break;
        case GWPopoverArrowEdge::Top: r.setHeight(r.height() - t); break;
        case GWPopoverArrowEdge::Left: r = QRectF(r.x() + t, r.y(), r.width() - t, r.height()); break;
        case GWPopoverArrowEdge::Bottom: r = QRectF(r.x(), r.y() + t, r.width(), r.height() - t); break;
    }
    return r.adjusted(viewMargin_, viewMargin_, -viewMargin_, -viewMargin_);
}

// Undoes contentRectForFrameRect() step by step, in reverse order. A content at the origin can
// give an outer rectangle with a negative origin, so the setters take only its size.
QRectF GWPopoverWindowFrame::frameRectForContentRect(const QRectF& content) const {
    QRectF r = content.adjusted(-viewMargin_, -viewMargin_, viewMargin_, viewMargin_);
    const double t = arrowHeight_ + distance_;
    switch (arrowEdgeOfPosition(popoverPosition_)) {
        case GWPopoverArrowEdge::Right: r.setWidth(r.width() + t); break;
        case GWPopoverArrowEdge::Top: r.setHeight(r.height() + t); break;
        case GWPopoverArrowEdge::Left: r = QRectF(r.x() - t, r.y(), r.width() + t, r.height()); break;
        case GWPopoverArrowEdge::Bottom: r = QRectF(r.x(), r.y() - t, r.width(), r.height() + t); break;
    }
    return outsetUp(r.adjusted(-borderWidth_, -borderWidth_, borderWidth_, borderWidth_), shadowMargins());
}

QPointF GWPopoverWindowFrame::attachmentPointForRect(const QRectF& outer) const {
    const QRectF R = insetUp(outer, shadowMargins());  // the arrow's tip is on the outline
    // How far the off-centre positions lie from their corner: border 2, arrow height 10 and a
    // radius of 8 give 4 + 5 + 8 = 17, or 9 without the rounded corner beside the arrow.
    double o = 2 * borderWidth_ + arrowHeight_ / 2;
    if (drawRoundCornerBesideArrow_) o += cornerRadius_;
    switch (popoverPosition_) {
        case 0: return {maxX(R), midY(R)};
        case 1: return {midX(R), maxY(R)};
        case 2: return {minX(R), midY(R)};
        case 3: return {midX(R), minY(R)};
        case 4: return {maxX(R), minY(R) + o};
        case 5: return {maxX(R), maxY(R) - o};
        case 6: return {minX(R), minY(R) + o};
        case 7: return {minX(R), maxY(R) - o};
        case 8: return {maxX(R) - o, minY(R)};
        case 9: return {minX(R) + o, minY(R)};
        case 10: return {maxX(R) - o, maxY(R)};
        case 11: return {minX(R) + o, maxY(R)};
        default: return {midX(R), maxY(R)};
    }
}

QPointF GWPopoverWindowFrame::attachmentPoint() const { return attachmentPointForRect(QRectF(0, 0, width(), height())); }

// Starts from the foot of the arrow the path meets first and ends at the other. From (40, 100)
// going right, width 20 and height 10 give the tip (50, 110) and the foot (60, 100). With the
// arrow off, its room is still kept.
void GWPopoverWindowFrame::appendArrowToPath(QPainterPath& path, QPointF along, QPointF outward) const {
    if (!drawsArrow_) return;
    const QPointF start = path.currentPosition();
    path.lineTo(start + along * (arrowWidth_ / 2) + outward * arrowHeight_);
    path.lineTo(start + along * arrowWidth_);
}

QPainterPath GWPopoverWindowFrame::popoverFramePathForContentRect(const QRectF& content) const {
    // The pen straddles the path, so the path runs half a border outside the view margin and the
    // stroke's inner side touches the margin's edge.
    const double grow = viewMargin_ + borderWidth_ / 2;
    const QRectF P = content.adjusted(-grow, -grow, grow, grow);
    const int pos = popoverPosition_;
    const double aw = arrowWidth_;
    const double r = std::max(0.0, cornerRadius_);
    // A corner next to the arrow is square unless drawRoundCornerBesideArrow_ is set: at position
    // 11 the top-left radius is then 0 and the arrow begins in the corner itself.
    auto radius = [&](std::initializer_list<int> arrowsBeside) {
        if (!drawRoundCornerBesideArrow_)
            for (int a : arrowsBeside)
                if (a == pos) return 0.0;
        return r;
    };
    const double rTL = radius({7, 11}), rTR = radius({5, 10}), rBR = radius({4, 8}), rBL = radius({6, 9});
    const GWPopoverArrowEdge edge = arrowEdgeOfPosition(pos);

    QPainterPath path;
    // Clockwise from the top-left: top edge left to right.
    path.moveTo(minX(P) + rTL, maxY(P));
    if (edge == GWPopoverArrowEdge::Top) {
        // Each start is the foot reached first going clockwise: after the left corner, one arrow
        // width before the right one, or half a width before the middle.
        const double start = pos == 11 ? minX(P) + rTL : pos == 10 ? maxX(P) - rTR - aw : midX(P) - aw / 2;
        path.lineTo(start, maxY(P));
        appendArrowToPath(path, {1, 0}, {0, 1});
    }
    path.lineTo(maxX(P) - rTR, maxY(P));
    corner(path, {maxX(P), maxY(P)}, {maxX(P) - rTR, maxY(P) - rTR}, rTR, 90);
    // Right edge, downwards.
    if (edge == GWPopoverArrowEdge::Right) {
        const double start = pos == 5 ? maxY(P) - rTR : pos == 4 ? minY(P) + rBR + aw : midY(P) + aw / 2;
        path.lineTo(maxX(P), start);
        appendArrowToPath(path, {0, -1}, {1, 0});
    }
    path.lineTo(maxX(P), minY(P) + rBR);
    corner(path, {maxX(P), minY(P)}, {maxX(P) - rBR, minY(P) + rBR}, rBR, 0);
    // Bottom edge, right to left.
    if (edge == GWPopoverArrowEdge::Bottom) {
        const double start = pos == 8 ? maxX(P) - rBR : pos == 9 ? minX(P) + rBL + aw : midX(P) + aw / 2;
        path.lineTo(start, minY(P));
        appendArrowToPath(path, {-1, 0}, {0, -1});
    }
    path.lineTo(minX(P) + rBL, minY(P));
    corner(path, {minX(P), minY(P)}, {minX(P) + rBL, minY(P) + rBL}, rBL, 270);
    // Left edge, upwards.
    if (edge == GWPopoverArrowEdge::Left) {
        const double start = pos == 6 ? minY(P) + rBL : pos == 7 ? maxY(P) - rTL - aw : midY(P) - aw / 2;
        path.lineTo(minX(P), start);
        appendArrowToPath(path, {0, 1}, {-1, 0});
    }
    path.lineTo(minX(P), maxY(P) - rTL);
    corner(path, {minX(P), maxY(P)}, {minX(P) + rTL, maxY(P) - rTL}, rTL, 180);
    path.closeSubpath();
    return path;
}

void GWPopoverWindowFrame::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.setClipRect(e->rect());
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is y-up; the view draws y-down.
    p.setTransform(QTransform(1, 0, 0, -1, 0, height()));
    const QPainterPath path = popoverFramePathForContentRect(contentRectForFrameRect(QRectF(0, 0, width(), height())));
    if (!shadow_.isNone()) {
        const double dpr = devicePixelRatioF();
        const QSize pixels = (QSizeF(size()) * dpr).toSize();
        // Blurred once for a size and an outline, not at every paint.
        if (shadowPicture_.size() != pixels || shadowPicture_.devicePixelRatio() != dpr ||
            shadowPath_ != path) {
            QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            {
                QPainter s(&picture);
                s.setRenderHint(QPainter::Antialiasing);
                s.scale(dpr, dpr);
                // The flip applies first and the scale after it: the outline is in y-up points,
                // the picture in y-down device pixels.
                s.setTransform(QTransform(1, 0, 0, -1, 0, height()) * s.transform());
                QPainterPath cast = path.translated(shadow_.offset);
                if (shadow_.spread > 0) {
                    QPainterPathStroker grow;
                    // Half a stroke lies outside the outline, so twice the spread widens it by the
                    // spread.
                    grow.setWidth(2 * shadow_.spread);
                    grow.setJoinStyle(Qt::RoundJoin);
                    cast = cast.united(grow.createStroke(cast));
                }
                s.fillPath(cast, shadow_.color);
            }
            // The radius reaches about two standard deviations.
            shadowPicture_ = shadow_.blurRadius > 0 ? uiImageBlurred(picture, shadow_.blurRadius * dpr / 2) : picture;
            shadowPicture_.setDevicePixelRatio(dpr);
            shadowPath_ = path;
        }
        // Only around the outline: a clear fill does not show the shadow through.
        QPainterPath around;
        around.addRect(QRectF(0, 0, width(), height()));
        p.save();
        // Set while the painter is still y-up, like the path; the transform is reset only
        // afterwards, because the picture is already y-down.
        p.setClipPath(around.subtracted(path), Qt::IntersectClip);
        p.setTransform(QTransform());
        p.drawImage(QPointF(0, 0), shadowPicture_);
        p.restore();
    }
    p.fillPath(path, backgroundColor());
    QPen pen(borderColor_, borderWidth_);
    pen.setJoinStyle(Qt::RoundJoin);
    p.strokePath(path, pen);
}

// ---- Window

GWPopoverWindow::GWPopoverWindow(QRectF contentRect) : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    // Borderless whatever the style asked; clear around the outline.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(1.0);
    if (!contentRect.isEmpty()) setContentSize(contentRect.size());
}

GWPopoverWindow::~GWPopoverWindow() { removeFromParentWindow(); }

void GWPopoverWindow::ensureFrameView() {
    // The setters call this first; the getters do not, and answer fallback values as long as there
    // is no frame view.
    if (frameView_) return;
    frameView_ = new GWPopoverWindowFrame(this);
    frameView_->setGeometry(rect());
    frameView_->show();
}

QRectF GWPopoverWindow::frame() const { return popoverScreenRect(QRectF(geometry())); }

void GWPopoverWindow::setFrame(const QRectF& f, bool display) {
    // Rounds outwards to whole pixels, so frame() may answer slightly more than was set: a width
    // of 100.4 from x 0 becomes 101.
    setGeometry(popoverScreenRect(f).toAlignedRect());
    if (frameView_) frameView_->setGeometry(rect());
    if (display) update();
}

QRectF GWPopoverWindow::contentRectForFrameRect(const QRectF& r) const {
    return frameView_ ? frameView_->contentRectForFrameRect(r) : QRectF();
}

QRectF GWPopoverWindow::frameRectForContentRect(const QRectF& r) const {
    return frameView_ ? frameView_->frameRectForContentRect(r) : QRectF();
}

void GWPopoverWindow::layoutContentView() {
    if (!contentView_ || !frameView_) return;
    const QRectF local(0, 0, width(), height());
    const QRectF c = frameView_->contentRectForFrameRect(local);
    // From y-up to the child's y-down: in a height of 100, content at y 7 with height 73 gets its
    // top at 20.
    contentView_->setGeometry(QRectF(c.x(), height() - c.y() - c.height(), c.width(), c.height()).toAlignedRect());
}

void GWPopoverWindow::setContentView(QWidget* view) {
    if (view == contentView_) return;
    ensureFrameView();
    // The window is fitted to the new view and goes to the origin, so it has to be placed again
    // afterwards. A null view leaves the size alone.
    if (view) setFrame(QRectF(QPointF(0, 0), frameView_->frameRectForContentRect(QRectF(QPointF(), QSizeF(view->size()))).size()), false);
    if (contentView_) {
        contentView_->hide();
        contentView_->deleteLater();  // the window owned it
    }
    contentView_ = view;
    if (!view) return;
    view->setParent(frameView_);
    layoutContentView();
    view->show();
}

void GWPopoverWindow::setContentSize(QSizeF size) {
    ensureFrameView();
    setFrame(QRectF(QPointF(0, 0), frameView_->frameRectForContentRect(QRectF(QPointF(), size)).size()), false);
    layoutContentView();
}

int GWPopoverWindow::popoverPosition() const { return frameView_ ? frameView_->popoverPosition() : 1; }
double GWPopoverWindow::distance() const { return frameView_ ? frameView_->distance() : 0; }
double GWPopoverWindow::arrowHeight() const { return frameView_ ? frameView_->arrowHeight() : 0; }
double GWPopoverWindow::borderWidth() const { return frameView_ ? frameView_->borderWidth() : 0; }
double GWPopoverWindow::viewMargin() const { return frameView_ ? frameView_->viewMargin() : 0; }
QColor GWPopoverWindow::borderColor() const { return frameView_ ? frameView_->borderColor() : QColor(); }
double GWPopoverWindow::cornerRadius() const { return frameView_ ? frameView_->cornerRadius() : 0; }
bool GWPopoverWindow::drawsArrow() const { return frameView_ && frameView_->drawsArrow(); }
double GWPopoverWindow::arrowWidth() const { return frameView_ ? frameView_->arrowWidth() : 0; }
bool GWPopoverWindow::drawRoundCornerBesideArrow() const { return frameView_ && frameView_->drawRoundCornerBesideArrow(); }
QBrush GWPopoverWindow::popoverBackgroundColor() const { return frameView_ ? frameView_->backgroundColor() : QBrush(); }

// This setter and those down to setPopoverBackgroundColor() change what is drawn, not the outer
// size, so a repaint is enough.
void GWPopoverWindow::setBorderColor(const QColor& c) {
    ensureFrameView();
    frameView_->setBorderColor(c);
    frameView_->update();
}
void GWPopoverWindow::setCornerRadius(double r) {
    ensureFrameView();
    frameView_->setCornerRadius(r);
    frameView_->update();
}
void GWPopoverWindow::setDrawsArrow(bool on) {
    ensureFrameView();
    frameView_->setDrawsArrow(on);
    frameView_->update();
}
void GWPopoverWindow::setArrowWidth(double w) {
    ensureFrameView();
    frameView_->setArrowWidth(w);
    frameView_->update();
}
void GWPopoverWindow::setDrawRoundCornerBesideArrow(bool on) {
    ensureFrameView();
    frameView_->setDrawRoundCornerBesideArrow(on);
    frameView_->update();
}
void GWPopoverWindow::setPopoverBackgroundColor(const QBrush& b) {
    ensureFrameView();
    frameView_->setBackgroundColor(b);
    frameView_->update();
}

GWPopoverShadow GWPopoverWindow::shadow() const { return frameView_ ? frameView_->shadow() : GWPopoverShadow(); }

void GWPopoverWindow::setShadow(const GWPopoverShadow& shadow) {
    ensureFrameView();
    if (shadow == frameView_->shadow()) return;
    // Margins are read on both sides of the change: the old ones lead from the window to the
    // outline, the new ones back. Growing from 12 to 20 all round adds 8 on each side, and the
    // outline stays where it is on the screen.
    const QMarginsF before = frameView_->shadowMargins();
    frameView_->setShadow(shadow);
    const QMarginsF after = frameView_->shadowMargins();
    const QRectF outline = insetUp(frame(), before);
    setFrame(outsetUp(outline, after), true);
    layoutContentView();
}

// Changes the arrow's room by d, which may be negative. The edge with the arrow stays and the
// opposite one moves: 5 more with the arrow on top keeps the upper edge and lowers the bottom by
// 5.
void GWPopoverWindow::growArrowRoom(double d, const std::function<void()>& store) {
    QRectF f = frame();
    switch (arrowEdgeOfPosition(frameView_->popoverPosition())) {
        case GWPopoverArrowEdge::Top: f = QRectF(f.x(), f.y() - d, f.width(), f.height() + d); break;
        case GWPopoverArrowEdge::Left: f.setWidth(f.width() + d); break;
        case GWPopoverArrowEdge::Bottom: f.setHeight(f.height() + d); break;
        case GWPopoverArrowEdge::Right: f = QRectF(f.x() - d, f.y(), f.width() + d, f.height()); break;
    }
    // Stored before the layout, which reads the new measure to find the content area.
    store();
    setFrame(f, true);
    layoutContentView();
}

// Border and view margin count on all four sides, so the frame grows by 2d in width and height.
// The shift by d then brings the arrow's edge back to its line: with the arrow on top the upper
// edge stays and the lower one drops by 2d.
void GWPopoverWindow::growAllSides(double d, const std::function<void()>& store) {
    QRectF f = frame().adjusted(-d, -d, d, d);
    switch (arrowEdgeOfPosition(frameView_->popoverPosition())) {
        case GWPopoverArrowEdge::Top: f.translate(0, -d); break;
        case GWPopoverArrowEdge::Left: f.translate(d, 0); break;
        case GWPopoverArrowEdge::Bottom: f.translate(0, d); break;
        case GWPopoverArrowEdge::Right: f.translate(-d, 0); break;
    }
    store();
    setFrame(f, true);
    layoutContentView();
}

void GWPopoverWindow::setDistance(double v) {
    ensureFrameView();
    if (v == frameView_->distance()) return;
    growArrowRoom(v - frameView_->distance(), [&] { frameView_->setDistance(v); });
}

void GWPopoverWindow::setArrowHeight(double v) {
    ensureFrameView();
    if (v == frameView_->arrowHeight()) return;
    growArrowRoom(v - frameView_->arrowHeight(), [&] { frameView_->setArrowHeight(v); });
}

void GWPopoverWindow::setBorderWidth(double v) {
    ensureFrameView();
    if (v == frameView_->borderWidth()) return;
    growAllSides(v - frameView_->borderWidth(), [&] { frameView_->setBorderWidth(v); });
}

void GWPopoverWindow::setViewMargin(double v) {
    ensureFrameView();
    if (v == frameView_->viewMargin()) return;
    growAllSides(v - frameView_->viewMargin(), [&] { frameView_->setViewMargin(v); });
}

void GWPopoverWindow::setPopoverPosition(int position) {
    ensureFrameView();
    const int old = frameView_->popoverPosition();
    if (position == old) return;
    const QRectF oldFrame = frame();
    // Taken before the position changes, since the frame view answers for its stored one.
    const QPointF oldAttachment = frameView_->attachmentPointForRect(QRectF(QPointF(), oldFrame.size()));
    // The arrow's room moves from one axis to the other: 200 x 113 with a room of 13 becomes 213 x
    // 100 when the arrow goes from the top to a side.
    const double t = frameView_->arrowHeight() + frameView_->distance();
    QSizeF size = oldFrame.size();
    if (liesSideways(old)) size.setWidth(size.width() - t);
    else size.setHeight(size.height() - t);
    frameView_->setPopoverPosition(position);
    if (liesSideways(position)) size.setWidth(size.width() + t);
    else size.setHeight(size.height() + t);
    const QPointF newAttachment = frameView_->attachmentPointForRect(QRectF(QPointF(), size));
    const bool wasVisible = isVisible();
    const bool wasKey = isActiveWindow();
    if (wasVisible) {
        setUpdatesEnabled(false);
        hide();
    }
    // The arrow keeps pointing at the same spot of the screen.
    setFrame(QRectF(oldFrame.topLeft() + oldAttachment - newAttachment, size), true);
    layoutContentView();
    frameView_->update();
    if (wasVisible) {
        show();
        if (wasKey) activateWindow();
        setUpdatesEnabled(true);
    }
}

void GWPopoverWindow::addToParentWindow(QWidget* parent) {
    removeFromParentWindow();
    if (!parent) return;
    parentWindow_ = parent->window();
    parentPos_ = parentWindow_->pos();
    parentWindow_->installEventFilter(this);
    // winId() creates the native windows; before that windowHandle() may be null and there is
    // nothing to link.
    parentWindow_->winId();
    winId();
    if (windowHandle()) windowHandle()->setTransientParent(parentWindow_->windowHandle());
}

void GWPopoverWindow::removeFromParentWindow() {
    if (!parentWindow_) return;
    parentWindow_->removeEventFilter(this);
    if (windowHandle()) windowHandle()->setTransientParent(nullptr);
    parentWindow_ = nullptr;
}

bool GWPopoverWindow::eventFilter(QObject* watched, QEvent* e) {
    // A child window moves with its parent.
    if (watched == parentWindow_ && e->type() == QEvent::Move) {
        const QPoint now = parentWindow_->pos();
        // Moves by the parent's step, not to a fixed place, so an offset the popover got on its
        // own is kept.
        move(pos() + now - parentPos_);
        parentPos_ = now;
    }
    return QWidget::eventFilter(watched, e);
}

// ---- Controller

GWPopoverWindowController::GWPopoverWindowController(GWPopoverWindow* window) : window_(window) {
    animates_ = true;
    if (!window_) return;
    window_->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive) applicationDidResignActive();
    });
}

GWPopoverWindowController::~GWPopoverWindowController() {
    // The fade writes to the window's opacity, so it stops before the window, owned here, is
    // deleted.
    if (fade_) fade_->stop();
    delete window_;
}

bool GWPopoverWindowController::eventFilter(QObject* watched, QEvent* e) {
    if (watched == window_ && e->type() == QEvent::WindowDeactivate) windowDidResignKey();
    return QObject::eventFilter(watched, e);
}

void GWPopoverWindowController::windowDidResignKey() {
    if (closesWhenPopoverResignsKey_) closePopover();
}

void GWPopoverWindowController::applicationDidResignActive() {
    if (closesWhenApplicationBecomesInactive_) closePopover();
}

QPointF GWPopoverWindowController::screenPoint(QWidget* parent, QPointF point) const {
    return popoverScreenPoint(parent ? parent->mapToGlobal(point) : point);
}

void GWPopoverWindowController::displayPopoverInWindow(QWidget* parent, QPointF point, bool chooseBestLocation) {
    if (!window_) return;
    window_->ensurePolished();
    // First, because a new position changes both the window's size and its attachment point.
    if (chooseBestLocation) window_->setPopoverPosition(bestPositionInWindow(parent, point));
    const QPointF attachment = window_->frameView() ? window_->frameView()->attachmentPointForRect(
                                                          QRectF(QPointF(), window_->frame().size()))
                                                    : QPointF();
    // The attachment point is measured from the lower-left corner: for the spot (500, -300) and a
    // 200 x 113 window without shadow and with a centred top arrow it is (100, 113), so the origin
    // becomes (400, -413).
    window_->setFrameOrigin(screenPoint(parent, point) - attachment);
    // Clear before show(), or the window would flash at full strength before the fade.
    if (animates_) window_->setWindowOpacity(0);
    window_->addToParentWindow(parent);
    window_->show();
    window_->raise();
    if (animates_) fadeTo(1);
}

void GWPopoverWindowController::movePopoverToPoint(QPointF point) {
    if (!window_ || !window_->frameView()) return;
    const QPointF attachment =
        window_->frameView()->attachmentPointForRect(QRectF(QPointF(), window_->frame().size()));
    // Here the point is in the coordinates of the window the popover is attached to, not of the
    // widget given when it was displayed.
    window_->setFrameOrigin(screenPoint(window_->parentWindow(), point) - attachment);
}

void GWPopoverWindowController::closePopover() {
    if (!window_ || !window_->isVisible()) return;
    if (animates_) {
        fadeTo(0);
        return;
    }
    window_->removeFromParentWindow();
    window_->hide();
}

void GWPopoverWindowController::fadeTo(double alpha) {
    // A new fade replaces a running one, whose end no longer applies.
    if (fade_) {
        // Disconnected first, so the old fade can no longer reach animationDidStop().
        fade_->disconnect(this);
        fade_->stop();
        fade_->deleteLater();
    }
    auto* fade = new QVariantAnimation(this);
    // From the present opacity, so turning back halfway does not jump.
    fade->setStartValue(window_->windowOpacity());
    fade->setEndValue(alpha);
    fade->setDuration(kFadeMs);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (window_) window_->setWindowOpacity(v.toDouble());
    });
    connect(fade, &QAbstractAnimation::finished, this, [this] { animationDidStop(true); });
    fade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void GWPopoverWindowController::animationDidStop(bool finished) {
    // Tells the two fades apart: an opacity above 0 is the end of a fade-in, and the window stays.
    if (!finished || !window_ || window_->windowOpacity() > 0) return;
    window_->removeFromParentWindow();
    window_->hide();
    // Back to opaque, since a display without animation does not set the opacity.
    window_->setWindowOpacity(1);
}

int GWPopoverWindowController::bestPositionInWindow(QWidget* parent, QPointF point) const {
    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRectF V = screen ? popoverScreenRect(QRectF(screen->availableGeometry())) : QRectF();
    const QRectF F = parent ? popoverScreenRect(QRectF(parent->window()->frameGeometry())) : V;
    const GWPopoverWindowFrame* f = window_ ? window_->frameView() : nullptr;
    if (!f) return kGWPopoverPositionBelow;
    return bestPosition(V, F, screenPoint(parent, point), window_->frame().size(), f->arrowHeight(), f->arrowWidth(),
                        f->cornerRadius(), f->drawRoundCornerBesideArrow());
}

int GWPopoverWindowController::bestPosition(const QRectF& V, const QRectF& F, QPointF spot, QSizeF size,
                                            double a, double arrowWidth, double cornerRadius, bool roundCorner) {
    const double x = spot.x(), y = spot.y(), w = size.width(), h = size.height();
    int side;
    // Below is preferred, then right, left and above, with below again when nothing fits. On a
    // screen from y -1000 to 0 and 1920 wide, the spot (500, -900), a size of 200 x 113 and an
    // arrow of 10 miss below, as -1023 is under -1000, and fit right, as 710 is under 1920.
    if (minY(V) <= y - h - a) side = kGWPopoverPositionBelow;
    else if (x + w + a < maxX(V)) side = kGWPopoverPositionRight;
    else if (minX(V) <= x - w - a) side = kGWPopoverPositionLeft;
    else if (maxY(V) > y + h + a) side = kGWPopoverPositionAbove;
    else side = kGWPopoverPositionBelow;

    // How far past the spot an off-centre popover still reaches on its short side: arrow width 20
    // and radius 8 give 18.
    const double l = arrowWidth / 2 + (roundCorner ? cornerRadius : 0);
    if (side == kGWPopoverPositionBelow || side == kGWPopoverPositionAbove) {
        const bool below = side == kGWPopoverPositionBelow;
        // Centred unless that sticks out of the parent's frame: with its left edge at 0, the spot
        // at 50 and a width of 200 the popover would begin at -50, so it is shifted right, where
        // it ends at 50 + 200 - 18 = 232. The shift needs that end inside the screen, else it
        // stays centred.
        if (minX(F) > x - w / 2) {
            if (maxX(V) > x + w - l) return below ? kGWPopoverPositionBelowRight : kGWPopoverPositionAboveRight;
        } else if (x + w / 2 >= maxX(F) && x - w + l >= minX(V)) {
            return below ? kGWPopoverPositionBelowLeft : kGWPopoverPositionAboveLeft;
        }
        return side;
    }
    const bool right = side == kGWPopoverPositionRight;
    // The same test upright: a popover hanging below the parent's lower edge is shifted up, one
    // reaching its upper edge is shifted down, if the screen has room.
    if (minY(F) > y - h / 2) {
        if (maxY(V) > y + h - l) return right ? kGWPopoverPositionRightTop : kGWPopoverPositionLeftTop;
    } else if (y - h + l >= minY(V) && y + h / 2 >= maxY(F)) {
        return right ? kGWPopoverPositionRightBottom : kGWPopoverPositionLeftBottom;
    }
    return side;
}

}  // namespace gw
