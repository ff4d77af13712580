/*
 * Turns keys into display text, builds rounded-rectangle paths, collects the widgets under a point
 * and implements the base button and background view. The button's setters store state and ask for
 * a repaint, and paintEvent derives the look from that state alone. A left press marks the button
 * pushed, and the release clears the mark and may run the action. One file-level text offset is
 * copied into each button as it is constructed, so changing it leaves existing buttons as they
 * are.
 */
#include "ui/GWServices.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUuid>

#include <algorithm>

#include "platform/localization.h"
#include "ui/GWCoordinates.h"
#include "ui/GWFonts.h"

namespace gw {

QString GWSLocalization::localizedStringForKey(const QString& key, const QString&) {
    if (key.isEmpty()) return key;
    return QString::fromStdString(localizedString(key.toStdString()));
}

bool GWSCornerRadiiIsEqual(const GWSCornerRadii& a, const GWSCornerRadii& b) {
    return a.topLeft == b.topLeft && a.topRight == b.topRight && a.bottomRight == b.bottomRight &&
           a.bottomLeft == b.bottomLeft;
}

QPainterPath bezierPathWithRect(const QRectF& r, const GWSCornerRadii& radii, unsigned corners) {
    // A radius is held between 0 and half the shorter side, so that two arcs on one side cannot
    // overlap: in a 100 by 20 rect a radius of 15 becomes 10. The rect must not have a negative
    // size, since std::clamp needs its lower bound not above the upper.
    const double limit = std::min(r.width(), r.height()) * 0.5;
    auto radius = [&](unsigned bit, double v) { return (corners & bit) ? std::clamp(v, 0.0, limit) : 0.0; };
    const double tl = radius(kGWRectCornerTopLeft, radii.topLeft);
    const double tr = radius(kGWRectCornerTopRight, radii.topRight);
    const double br = radius(kGWRectCornerBottomRight, radii.bottomRight);
    const double bl = radius(kGWRectCornerBottomLeft, radii.bottomLeft);
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Qt measures arc angles counter-clockwise from three o'clock, so starting at 90 with a sweep
    // of -90 runs clockwise from the top to the right side. The other corners continue the same
    // way round; a square corner needs no arc because the lines already meet there.
    if (tr > 0) path.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    return path;
}

QString uuidString() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QList<QWidget*> findChildrenViewsAtLocation(QWidget* root, QPointF point, const std::function<bool(QWidget*)>& isKind) {
    QList<QWidget*> found;
    if (!root) return found;
    std::function<void(QWidget*, QPointF)> walk = [&](QWidget* w, QPointF p) {
        for (QObject* o : w->children()) {
            auto* child = qobject_cast<QWidget*>(o);
            // Skipping a hidden child skips its whole subtree. A child that is a window is left
            // out because its position is not relative to this parent.
            if (!child || child->isHidden() || child->isWindow()) continue;
            // Moves the point into the child's own coordinates: (12, 9) is (2, 4) for a child
            // placed at (10, 5).
            const QPointF local = p - QPointF(child->pos());
            if (QRectF(QPointF(0, 0), QSizeF(child->size())).contains(local) && isKind(child)) found.append(child);
            // Descends even when the child itself was no match, so a descendant is judged on its
            // own area and kind. Parents are appended before their descendants; root itself is not
            // tested.
            walk(child, local);
        }
    };
    walk(root, point);
    return found;
}

namespace {
// Set on the GUI thread as the program starts, read as buttons are made (also GUI thread).
QPointF gDefaultTextOffset;
}  // namespace

GWAbstractButton::GWAbstractButton(QWidget* parent) : QWidget(parent), textOffset_(gDefaultTextOffset) {}

void GWAbstractButton::setDefaultTextOffset(QPointF offset) { gDefaultTextOffset = offset; }
QPointF GWAbstractButton::defaultTextOffset() { return gDefaultTextOffset; }

// The constructor does not run this, so whoever makes the button has to; until then it has the
// font it gets from Qt.
void GWAbstractButton::commonInit() { setFont(GWFonts::font(GWFonts::kDisplayBlack, 13)); }

void GWAbstractButton::setTitle(const QString& key) {
    // Only the localised text is kept, so title() returns that and not the key.
    title_ = GWSLocalization::localizedStringForKey(key);
    updateGeometry();
    update();
}

void GWAbstractButton::setButtonEnabled(bool enabled) {
    enabled_ = enabled;
    update();
}

void GWAbstractButton::setPushed(bool pushed) {
    pushed_ = pushed;
    update();
}

void GWAbstractButton::setTextOffset(QPointF offset) {
    textOffset_ = offset;
    update();
}

QSize GWAbstractButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(title_) + 16, fm.height() + 8};
}

void GWAbstractButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QColor c = textColor_;
    // Disabled wins over pushed: the colour keeps 40% of its opacity and is not darkened as well.
    if (!enabled_) c.setAlphaF(c.alphaF() * 0.4f);
    else if (pushed_) c = c.darker(130);
    p.setPen(c);
    p.setFont(font());
    p.drawText(QRectF(rect()).translated(ycoord::vector(textOffset_)), Qt::AlignCenter, title_);
}

void GWAbstractButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !enabled_) return;
    setPushed(true);
}

void GWAbstractButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pushed_) return;
    // Cleared before the position is tested, so a release outside cancels the press, and the
    // action already finds the button released. The enabled state is tested again because it can
    // change while the button is held.
    setPushed(false);
    if (rect().contains(e->position().toPoint()) && enabled_ && action_) action_(this);
}

GWAbstractBackgroundView::GWAbstractBackgroundView(QWidget* parent) : QWidget(parent) {}

void GWAbstractBackgroundView::setBackgroundColor(const QColor& c) {
    backgroundColor_ = c;
    update();
}

void GWAbstractBackgroundView::paintEvent(QPaintEvent*) {
    if (backgroundColor_.alpha() == 0) return;
    QPainter(this).fillRect(rect(), backgroundColor_);
}

}  // namespace gw
