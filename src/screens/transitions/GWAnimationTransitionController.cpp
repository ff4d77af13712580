/*
 * Holds the common frame of the mode transitions: a factory picks the controller for a pair of
 * modes, and the base runs its steps around the virtual methods that do the animating. Sprites
 * play in an overlay made on demand, over screens that are only borrowed. makeTransition records
 * the transition, lets the subclass animate, reports completion and then cleans up;
 * cancelTransition resets the state before it reports. The callbacks hold the controller weakly
 * because a completion may destroy it.
 */
#include "screens/transitions/GWAnimationTransitionController.h"

#include "screens/gallery/GWGalleryViewController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/open/GWOpenViewController.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "screens/transitions/GWMultiAnimationTransitionController.h"
#include "screens/transitions/GWOpenAnimationTransitionController.h"
#include "screens/transitions/GWSingleMultiAnimationTransitionController.h"

namespace gw {

// A size of 100 x 50 in a container of 300 x 200 gives the origin (100, 75). A size larger than
// the container gives a negative origin, so it overhangs equally on both sides.
QRectF GWMiddleRect(QSizeF size, QSizeF containerSize) {
    return {(containerSize.width() - size.width()) * 0.5, (containerSize.height() - size.height()) * 0.5,
            size.width(), size.height()};
}

QColor GWTransitionDropAreaColor() { return QColor::fromRgbF(45.0 / 255.0, 45.0 / 255.0, 45.0 / 255.0, 1.0); }

QWidget* screenView(QObject* screen) {
    // The gallery's controller is asked for its view; another screen is itself the widget, and an
    // object that is neither gives null.
    if (auto* gallery = qobject_cast<GWGalleryViewController*>(screen)) return gallery->view();
    return qobject_cast<QWidget*>(screen);
}

GWAnimatableViews screenAnimatableViews(QObject* screen) {
    auto* animatable = dynamic_cast<GWExportContainerAnimatable*>(screen);
    return animatable ? animatable->animatableViews() : GWAnimatableViews{};
}

// ---- base

GWAnimationTransitionController::GWAnimationTransitionController(QObject* parent) : QObject(parent) {}

GWAnimationTransitionController::~GWAnimationTransitionController() {
    if (!view_) return;
    // Live screens borrowed by the overlay go back to their owners, not down with it.
    for (QWidget* child : view_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The canvas is the overlay's own child and is deleted with it. Any other direct child
        // would be deleted too, since a QWidget destroys its children, so it is unparented first.
        if (child == view_->canvas()) continue;
        child->hide();
        child->setParent(nullptr);
    }
    delete view_;
}

GWTransitionOverlay* GWAnimationTransitionController::view() {
    // view_ is a QPointer, so an overlay destroyed from elsewhere reads as null here and a new one
    // is made.
    if (!view_) {
        view_ = GWBasicView::create<GWTransitionOverlay>(nullptr);
        view_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    return view_;
}

GWGlintwellWindow* GWAnimationTransitionController::window() const {
    // For an overlay without a parent, QWidget::window() returns the overlay itself, so the cast
    // gives null.
    return view_ ? qobject_cast<GWGlintwellWindow*>(view_->window()) : nullptr;
}

void GWAnimationTransitionController::removeViewFromSuperview() {
    if (!view_ || !view_->parentWidget()) return;
    view_->hide();
    view_->setParent(nullptr);
}

// ---- transition controller

GWExportAnimationTransitionController::~GWExportAnimationTransitionController() = default;

std::unique_ptr<GWExportAnimationTransitionController> GWExportAnimationTransitionController::transitionControllerWithTransition(
    GWExportTransition t) {
    // These pairs have to be caught before the switch, which looks only at the start mode: single
    // to multiple would otherwise get the single-photo controller, and multiple to single the
    // gallery-to-open one.
    if ((t.startMode == GWExportViewMode_SingleView && t.endMode == GWExportViewMode_MultipleView) ||
        (t.startMode == GWExportViewMode_MultipleView && t.endMode == GWExportViewMode_SingleView))
        return std::make_unique<GWSingleMultiAnimationTransitionController>();
    switch (t.startMode) {
        case GWExportViewMode_MultipleView: return std::make_unique<GWMultiAnimationTransitionController>();
        case GWExportViewMode_SingleView: return std::make_unique<GWSingleAnimationTransitionController>();
        case GWExportViewMode_Open: return std::make_unique<GWOpenAnimationTransitionController>();
        // An unknown start mode, such as the -1 of kGWNoTransition, has no controller, so callers
        // have to check for null.
        default: return nullptr;
    }
}

std::vector<QObject*> GWExportAnimationTransitionController::allVCs() const {
    // One missing screen empties the whole list, so openVC, singleVC and multiVC then find
    // nothing, even if the other screen would match.
    if (!startVC_ || !endVC_) return {};
    return {startVC_.data(), endVC_.data()};
}

QObject* GWExportAnimationTransitionController::openVC() const {
    for (QObject* screen : allVCs())
        if (qobject_cast<GWOpenViewController*>(screen)) return screen;
    return nullptr;
}

QObject* GWExportAnimationTransitionController::singleVC() const {
    for (QObject* screen : allVCs())
        if (qobject_cast<GWExportSingleImageViewController*>(screen)) return screen;
    return nullptr;
}

GWExportMultiContainerAnimatable* GWExportAnimationTransitionController::multiVC() const {
    for (QObject* screen : allVCs())
        if (auto* multi = dynamic_cast<GWExportMultiContainerAnimatable*>(screen)) return multi;
    return nullptr;
}

void GWExportAnimationTransitionController::makeTransition(GWExportTransition transition, Completion completion) {
    // Set before the animation starts, because delegate answers read it to learn the direction. It
    // keeps this value after a normal finish; only a cancel resets it.
    currentTransition_ = transition;
    QPointer<GWExportAnimationTransitionController> self(this);
    const int64_t end = transition.endMode;
    actualTransitionToMode(end, [self, completion, end](bool finished) {
        // The completion runs while the sprites are still in place, and the cleanup follows. If
        // the completion destroyed the controller, self is null and the cleanup is skipped.
        if (completion) completion(finished);
        if (self) self->actualFinishTransitionWithMode(end);
    });
}

void GWExportAnimationTransitionController::cancelTransition(Completion completion) {
    // Raised before the subclass starts to cancel, so cancelling() is already true during its
    // steps.
    cancelling_ = true;
    QPointer<GWExportAnimationTransitionController> self(this);
    actualCancel(currentTransition_, [self, completion](bool finished) {
        // The state is cleared first, so the completion sees no transition running. It is called
        // even when the controller has gone.
        if (self) {
            self->currentTransition_ = kGWNoTransition;
            self->cancelling_ = false;
        }
        if (completion) completion(finished);
    });
}

void GWExportAnimationTransitionController::actualFinishTransitionWithMode(int64_t) {
    // Tests view_ rather than calling view(), which would create an overlay just to clean it.
    if (view_) view_->canvas()->removeAllAnimations();
    for (QObject* screen : allVCs())
        for (const auto& [key, widget] : screenAnimatableViews(screen))
            if (auto* v = qobject_cast<GWView*>(widget.data()))
                for (const QString& springKey : v->animationKeys()) v->removeSpringAnimationForKey(springKey);
}

}  // namespace gw
