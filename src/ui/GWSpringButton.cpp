/*
 * Turns pointer events into scale springs for a button and a plain view, and runs a menu's size
 * spring. A spring starts from the parameter set of the wanted state, and the key it returns is
 * kept so that a later spring can remove it. In the button a press sets locked_, and the end of
 * the release spring clears it and queues the action. The menu uses animating_ to refuse a second
 * switch while its size changes.
 */
#include "ui/GWSpringButton.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTimer>

namespace gw {

// ---- spring button ----

void GWSpringButton::initialize() {
    GWTitledButton::initialize();
    hoverEnabled_ = true;
    tracksHovering_ = true;
    hovering_ = false;
    setMouseDownCanMoveWindow(false);
}

GWSpringSizeScaleParams& GWSpringButton::initialParams() {
    // The copy is made once, so speed and bounciness stay those the hover parameters had at the
    // first call; only the size is refreshed here. With the defaults, hover at 1.1, speed 15 and
    // bounciness 10 gives rest at 1.0 with the same spring.
    if (!initialParams_) {
        initialParams_ = hoverParams_;
        initialParams_->scale = 1.0;
    }
    // Made before the first frame change it would rest at a zero size; the resting size is
    // always the button's own.
    initialParams_->originalSize = hoverParams_.originalSize;
    return *initialParams_;
}

void GWSpringButton::setAnchor(QPointF anchorYUp) {
    if (anchorYUp == anchor_) return;
    anchor_ = anchorYUp;
    const Point a{anchorYUp.x(), anchorYUp.y()};
    initialParams().anchor = a;
    clickParams_.anchor = a;
    hoverParams_.anchor = a;
}

void GWSpringButton::onViewFrameChanged() {
    GWTitledButton::onViewFrameChanged();
    const Size s{double(width()), double(height())};
    // The resting set picks its size up from hoverParams_ when read. A 100 x 30 button then has a
    // hover target of 110 x 33.
    clickParams_.originalSize = s;
    hoverParams_.originalSize = s;
    if (titleLabel_) titleLabel_->centerAnchorPointIfNeeded();
}

void GWSpringButton::updateHover(bool inside) {
    if (hoverEnabled_) setHovering(inside);
    setMouseDownCanMoveWindow(!inside);
}

void GWSpringButton::setHovering(bool hovering) {
    if (!tracksHovering_ || hovering == hovering_) return;
    hovering_ = hovering;
    animateToHover(hovering);
}

void GWSpringButton::springLabelAndCorners(const GWSpringSizeScaleParams& p) {
    if (titleLabel_) titleLabel_->animateProportionallySizeScaleAndCentering(p);
    animateProportionallyCornersWithSizeScale(p);
}

void GWSpringButton::animateToHover(bool hover) {
    if (!hoverKey_.isEmpty()) removeSpringAnimationForKey(hoverKey_);
    hoverKey_.clear();
    // With hover springs off, a drag back inside arrives here as hover and sinks the button again
    // with the click parameters.
    const GWSpringSizeScaleParams p = hover ? (hoverEnabled_ ? hoverParams_ : clickParams_) : initialParams();
    // The key is known only after the call that takes the callback, so both share a string filled
    // in afterwards. The comparison keeps the end of a replaced spring from clearing its
    // successor's key.
    auto key = std::make_shared<QString>();
    *key = animateSpringScaleWithParams(p, [this, key](bool) {
        if (hoverKey_ == *key) hoverKey_.clear();
    });
    hoverKey_ = *key;
    springLabelAndCorners(p);
}

void GWSpringButton::performClickAnimation(bool press, std::function<void()> completion) {
    if (!hoverKey_.isEmpty()) removeSpringAnimationForKey(hoverKey_);
    hoverKey_.clear();
    if (!clickKey_.isEmpty()) removeSpringAnimationForKey(clickKey_);
    clickKey_.clear();
    const GWSpringSizeScaleParams p = press ? clickParams_ : (hoverEnabled_ ? hoverParams_ : initialParams());
    auto key = std::make_shared<QString>();
    *key = animateSpringScaleWithParams(p, [this, key, completion = std::move(completion)](bool) {
        if (clickKey_ == *key) clickKey_.clear();
        if (completion) completion();
    });
    clickKey_ = *key;
    springLabelAndCorners(p);
}

void GWSpringButton::sendActionToTarget() {
    // The zero timer lets the spring's callback return before the target runs, and with this as
    // context it is dropped if the button is destroyed first. Interaction is checked when it
    // fires, so a button disabled meanwhile sends nothing.
    QTimer::singleShot(0, this, [this] {
        if (userInteractionEnabled()) GWPerformSelector(target(), action());
    });
}

bool GWSpringButton::insideButton(const QMouseEvent* e) const {
    return QRectF(rect()).contains(e->position());
}

void GWSpringButton::enterEvent(QEnterEvent* e) {
    updateHover(true);
    GWTitledButton::enterEvent(e);
}

void GWSpringButton::leaveEvent(QEvent* e) {
    updateHover(false);
    GWTitledButton::leaveEvent(e);
}

// The pressed widget's implicit grab brings the drags and the release here, as a tracking loop
// would, without a nested event loop; the lock keeps other presses out until the release ends.
void GWSpringButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || locked_ || !userInteractionEnabled()) {
        e->ignore();
        return;
    }
    if (clickKey_.isEmpty()) performClickAnimation(true);
    locked_ = true;
    pressed_ = true;
}

void GWSpringButton::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_) return;
    const bool inside = insideButton(e);
    setHovering(hoverEnabled_ ? !inside : inside);
}

void GWSpringButton::mouseReleaseEvent(QMouseEvent* e) {
    if (!pressed_ || e->button() != Qt::LeftButton) return;
    pressed_ = false;
    const bool inside = insideButton(e);
    // The inside test is taken at the release, as the pointer may be elsewhere when the spring
    // ends. The lock goes before the action is queued, because userInteractionEnabled() is false
    // while it is held.
    performClickAnimation(false, [this, inside] {
        locked_ = false;
        if (inside) sendActionToTarget();
    });
}

bool GWSpringButton::event(QEvent* e) {
    // The window becoming or resigning key reaches every widget of it as these two events.
    if (e->type() == QEvent::WindowActivate) {
        // Tracking must be on again first, or setHovering() would return early and keep a hover
        // from before the window was deactivated.
        tracksHovering_ = true;
        setHovering(false);
    } else if (e->type() == QEvent::WindowDeactivate) {
        tracksHovering_ = false;
    }
    return GWTitledButton::event(e);
}

// ---- scalable view ----

void GWScalableSpringView::initialize() {
    GWMouseEventTrackingView::initialize();
    clickParams_ = GWSpringSizeScaleParams::paramsWithScale(0.9, 10, 10);
    originalParams_ = GWSpringSizeScaleParams::paramsWithScale(1.0, 10, 10);
    shrunk_ = false;
}

void GWScalableSpringView::onViewFrameChanged() {
    GWMouseEventTrackingView::onViewFrameChanged();
    const Size s{double(width()), double(height())};
    clickParams_.originalSize = s;
    originalParams_.originalSize = s;
}

void GWScalableSpringView::cancelClickAnimation() {
    if (shouldAnimateClick()) return;
    if (!clickKey_.isEmpty()) removeSpringAnimationForKey(clickKey_);
    clickKey_.clear();
}

void GWScalableSpringView::animateClick(bool press) { animateClickParams(press ? clickParams_ : originalParams_); }

void GWScalableSpringView::animateClickParams(const GWSpringSizeScaleParams& p) {
    if (shouldAnimateClick()) return;
    cancelClickAnimation();
    actualClickAnimation(p);
}

void GWScalableSpringView::actualClickAnimation(const GWSpringSizeScaleParams& p) {
    auto key = std::make_shared<QString>();
    *key = animateSpringScaleWithParams(p, [this, key](bool) {
        if (clickKey_ == *key) clickKey_.clear();
    });
    clickKey_ = *key;
}

void GWScalableSpringView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    pressing_ = true;
    shrunk_ = true;
    animateClick(true);
}

void GWScalableSpringView::mouseMoveEvent(QMouseEvent* e) {
    if (!pressing_) return;
    const bool inside = QRectF(rect()).contains(e->position());
    // A drag starts a spring only on crossing the edge; shrunk_ holds the side last seen.
    if (inside == shrunk_) return;
    shrunk_ = inside;
    animateClick(inside);
}

void GWScalableSpringView::mouseReleaseEvent(QMouseEvent* e) {
    if (!pressing_ || e->button() != Qt::LeftButton) return;
    pressing_ = false;
    if (QRectF(rect()).contains(e->position())) onClickReleased();
}

// ---- spring menu ----

GWSpringMenuDelegate* GWSpringMenu::menuDelegate() const {
    return dynamic_cast<GWSpringMenuDelegate*>(delegateObject());
}

void GWSpringMenu::switchExpanded(std::function<void(bool)> completion) {
    if (animating_) return;
    // Must come before animating_ is set, since cancelClickAnimation() does nothing once
    // shouldAnimateClick() is true.
    cancelClickAnimation();
    if (auto* d = menuDelegate()) d->springMenuWillBeginAnimating(this);
    GWSpringSizeParams spring;
    if (expanded_) {
        onWillBeginCollapsing();
        spring = springParams_.value_or(GWSpringSizeParams::defaultParams());
        // The stored parameters describe expanding, so collapsing turns them round in this local
        // copy: with 100 x 40 to 100 x 200 stored, it runs from the size shown now to 100 x 40,
        // fast and without bounce.
        const QSizeF now = layerFrame().size();
        spring.targetSize = spring.originalSize;
        spring.originalSize = {now.width(), now.height()};
        spring.resetSpringEffect();
    } else {
        onWillBeginExpanding();
        spring = springParams_.value_or(GWSpringSizeParams::defaultParams());
    }
    animating_ = true;
    animateSpringSizeWithParams(spring, [this, completion = std::move(completion)](bool) {
        // The view keeps the frame the spring left it in.
        commitLayerFrame();
        expanded_ = !expanded_;
        // The delegate is told while animating_ is still true, so a switchExpanded() from it is
        // ignored; the hooks and the completion come later and may start the next switch.
        if (auto* d = menuDelegate()) d->springMenuDidFinishAnimating(this);
        animating_ = false;
        if (expanded_) onDidFinishExpanding();
        else onDidFinishCollapsing();
        if (completion) completion(expanded_);
    });
}

}  // namespace gw
