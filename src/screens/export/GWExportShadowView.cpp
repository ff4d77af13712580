#include "screens/export/GWExportShadowView.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace gw {

GWExportShadowView* GWExportShadowView::addStandardShadowToView(GWView* target) {
    if (!target || !target->parentWidget()) return nullptr;
    auto* shadow = GWBasicView::create<GWExportShadowView>(target->parentWidget());
    shadow->target_ = target;
    shadow->setAttribute(Qt::WA_TransparentForMouseEvents);
    shadow->stackUnder(target);
    target->installEventFilter(shadow);
    connect(target, &GWView::alphaValueChanged, shadow, &GWExportShadowView::follow);
    shadow->follow();
    return shadow;
}

bool GWExportShadowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ZOrderChange: follow(); break;
            default: break;
        }
    }
    return false;
}

// Only changes of the target move or repaint the shadow, never its paints: the shadow lies under
// the target, so each repaint of one repaints the other and answering paints never comes to rest.
void GWExportShadowView::follow() {
    if (!target_) return;
    const int m = int(kBlur + kOffsetY);
    const QRect r = target_->geometry().adjusted(-m, -m, m, m);
    bool changed = false;
    if (geometry() != r) {
        setGeometry(r);
        changed = true;
    }
    const bool visible = target_->isVisibleTo(parentWidget());
    if (isVisibleTo(parentWidget()) != visible) setVisible(visible);
    if (std::abs(alphaValue() - target_->alphaValue()) > 1e-6) setAlphaValue(target_->alphaValue());
    // The shape follows the target's corner radius, which changes with its size.
    if (changed) update();
}

// Rings of falling alpha around the target's shape make the blur. The shadow lies under the
// target, so it is painted with each of the target's repaints: the rings are drawn once a size
// and kept as a picture.
void GWExportShadowView::paintContents(QPainter& p) {
    if (!target_) return;
    const QSizeF size = target_->size();
    const double radius = std::min(target_->cornerRadius(), std::min(size.width(), size.height()) / 2);
    const double dpr = devicePixelRatioF();
    const double m = kBlur + kOffsetY;
    const QSizeF area(size.width() + 2 * m, size.height() + 2 * m);
    if (rings_.isNull() || ringsTargetSize_ != size || ringsRadius_ != radius || rings_.devicePixelRatio() != dpr) {
        QPixmap rings((area * dpr).toSize().expandedTo({1, 1}));
        rings.setDevicePixelRatio(dpr);
        rings.fill(Qt::transparent);
        QPainter r(&rings);
        r.setRenderHint(QPainter::Antialiasing);
        r.setPen(Qt::NoPen);
        const int steps = int(kBlur);
        for (int i = steps; i >= 1; --i) {
            const double grow = double(i);
            const double a = kAlpha * (1.0 - double(i) / (steps + 1)) / steps * 2.2;
            r.setBrush(QColor::fromRgbF(0, 0, 0, std::clamp(a, 0.0, 1.0)));
            const QRectF ring(m - grow / 2, m + kOffsetY - grow / 2, size.width() + grow, size.height() + grow);
            r.drawRoundedRect(ring, radius + grow / 2, radius + grow / 2);
        }
        r.end();
        rings_ = rings;
        ringsTargetSize_ = size;
        ringsRadius_ = radius;
    }
    p.drawPixmap(QPointF(0, 0), rings_);
}

}  // namespace gw
