/*
 * Runs the curtain reveal and the fade between views, each with a completion and a cancelled flag.
 * For the curtain, the controller's constraints are first parked and detached; then a spring moves
 * the line, each move comes back as a signal that sets the constants of labels and compare area,
 * and the end restores the constraints. For a switch of views, an animator hangs as a named child
 * on the controller's view, and that name marks the switch as running.
 */
#include "screens/compare/GWExportSingleImageAnimator.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <memory>

#include "screens/compare/GWSCompareViewController.h"
#include "ui/GWAnimation.h"
#include "ui/GWCommon.h"

namespace gw {

// ---- GWAnimator ----

void GWAnimator::onBegin() {
    animating_ = true;
    cancelled_ = false;
}

// The animating state is cleared before the completion is called, so a completion may start the
// next run. The completion is called even when the animator is gone by then.
void GWAnimator::animateWithDuration(double seconds, Completion completion) {
    onBegin();
    QPointer<GWAnimator> weak(this);
    actualAnimateWithDuration(seconds, [weak, completion = std::move(completion)](bool finished) {
        if (weak) weak->onFinish();
        if (completion) completion(finished);
    });
}

void GWAnimator::cancel() {
    // Set before actualCancel, so whatever the stop calls back sees it. The fade has no
    // actualCancel of its own and just runs on with this flag.
    cancelled_ = true;
    actualCancel();
}

// ---- GWExportSingleImageAnimator ----

GWExportSingleImageAnimator::GWExportSingleImageAnimator(GWSImageViewController* vc, QObject* parent)
    : GWAnimator(parent), vc_(vc) {}

GWExportSingleImageAnimator::~GWExportSingleImageAnimator() { setObservesCurtainPosition(false); }

// With a screen 1440 wide, a view 1400 wide and labels 160 wide this gives 1560: the labels are
// centred there, so their left edge stands at 1480, right of the view.
double GWExportSingleImageAnimator::parkingOffset() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double screenWidth = screen ? screen->geometry().width() : 0;
    // A view as wide as the screen would otherwise show the parked line or its labels.
    const double clear = vc_ ? double(vc_->width()) + vc_->beforeAfterLabelsContainer()->width() : 0.0;
    return std::max(screenWidth, clear);
}

void GWExportSingleImageAnimator::hideCurtainAndDisableConstraints() {
    if (!vc_) return;
    // Off first: a layout would otherwise compute the line's constant from the split factor and
    // undo the parking. With the two constraints below inactive, compare area and labels stop
    // following the line.
    vc_->setSplitLineLayoutUpdatesEnabled(false);
    vc_->splitRightToCompareLeftC()->setActive(false);
    vc_->beforeAfterCenterC()->setActive(false);
    const double w = parkingOffset();
    vc_->compareLeftC()->setConstant(w);
    vc_->sLineCenterXConstraint()->setConstant(w);
    // placeSubviews takes the first active constraint of this kind, so one left from an earlier
    // call would hold the labels in its place.
    if (tempBeforeAfterCenterC_) delete tempBeforeAfterCenterC_;
    tempBeforeAfterCenterC_ = vc_->addLabelsCenterToLeftConstraint(w);
    vc_->setNeedsUpdateConstraints();
}

void GWExportSingleImageAnimator::actualAnimateWithDuration(double, Completion completion) {
    if (!vc_) return;
    GWView* container = vc_->splitLineContainer();
    vc_->layoutIfNeeded();  // the parked place, where the spring starts
    const double from = container->x();
    // Matches the place that restoreConstraints sets. With a view 900 wide, a container of 20 and
    // a line of 6: 300 - 10 + 6 = 296; there the constant is -450 + 300 + 6 = -144, the centre 306
    // and the left edge again 296.
    const double to = vc_->width() / 3.0 - container->width() * 0.5 + vc_->splitLineWidth();
    QPointer<GWSImageViewController> vc = vc_;
    auto* spring = new GWSpringAnimation({from}, {to}, kSpringBounciness, kSpringSpeed,
                                         [vc](const GWSpringAnimation::Values& v) {
                                             if (vc) vc->setSplitLineContainerPositionX(v[0]);
                                         },
                                         container);
    spring->setRestThreshold(0.5);  // half a point: the line stands on whole points
    QPointer<GWExportSingleImageAnimator> weak(this);
    spring->completion = [weak, completion = std::move(completion)](bool finished) {
        // A run broken off is cleaned up by the code that stopped it, so the state is restored
        // here just after a finished one.
        if (weak && finished) weak->stopAnimationAndRestoreState();
        if (completion) completion(finished);
    };
    curtainAnimationKey_ = kMoveKey;
    setObservesCurtainPosition(true);
    container->addLayerAnimation(spring, kMoveKey, false);
}

void GWExportSingleImageAnimator::setObservesCurtainPosition(bool on) {
    if (on == observesCurtainPosition_) return;
    observesCurtainPosition_ = on;
    if (on && vc_) {
        observableCurtainObject_ = vc_->splitLineContainer();
        observation_ = connect(vc_, &GWSCompareViewController::splitLineContainerPositionChanged, this,
                               [this](QObject* layer, QPointF p) { observeValueForKeyPath("position", layer, p); });
    } else {
        disconnect(observation_);
        observableCurtainObject_ = nullptr;
    }
}

void GWExportSingleImageAnimator::observeValueForKeyPath(const QString& key, QObject* object, QPointF newPosition) {
    if (key != "position" || !object || object != observableCurtainObject_ || !vc_) return;
    // The left edge is rounded and half the container added to get the line's centre: 295.6 with a
    // container of 20 gives 306. While the line is still right of the view, the compare area keeps
    // its parked constant.
    const double x = std::round(newPosition.x());
    const double half = vc_->splitLineContainer()->width() * 0.5;
    if (tempBeforeAfterCenterC_) tempBeforeAfterCenterC_->setConstant(x + half);
    if (vc_->width() > x) vc_->compareLeftC()->setConstant(x + half);
}

void GWExportSingleImageAnimator::stopAnimationAndRemoveObservers() {
    if (curtainAnimationKey_ && vc_) {
        // Copied and cleared before the removal, so a call that comes back in here from it finds
        // no key.
        const QString key = *curtainAnimationKey_;
        curtainAnimationKey_.reset();
        vc_->splitLineContainer()->removeSpringAnimationForKey(key);
    }
    setObservesCurtainPosition(false);
    curtainAnimationKey_.reset();
    // Hands the line back to its constraint, whose constant is still the parked one until
    // restoreConstraints runs.
    if (vc_) vc_->setSplitLineContainerPositionX(std::nullopt);
}

void GWExportSingleImageAnimator::stopAnimationAndRestoreState() {
    stopAnimationAndRemoveObservers();
    restoreConstraints();
}

void GWExportSingleImageAnimator::restoreConstraints() {
    if (!vc_) return;
    const double w = vc_->width();
    vc_->sLineCenterXConstraint()->setConstant(w * -0.5 + w / 3.0 + vc_->splitLineWidth());
    vc_->setSplitLineLayoutUpdatesEnabled(true);
    vc_->splitRightToCompareLeftC()->setActive(true);
    vc_->beforeAfterCenterC()->setActive(true);
    if (tempBeforeAfterCenterC_) {
        tempBeforeAfterCenterC_->setActive(false);
        delete tempBeforeAfterCenterC_;
    }
    vc_->setNeedsUpdateConstraints();
}

// ---- GWExportSingleImageFadeAnimator ----

void GWExportSingleImageFadeAnimator::animateWithDuration(double seconds, Completion completion) {
    // One count for each appear call below; the last to end queues the completion. The queued call
    // belongs to the animator, so Qt drops it, and the completion with it, if the animator is
    // destroyed first.
    auto pending = std::make_shared<int>(2);
    QPointer<GWExportSingleImageFadeAnimator> weak(this);
    auto leave = [weak, pending, completion = std::move(completion)] {
        if (--*pending > 0 || !weak) return;
        // The completion always comes on a later turn, also when nothing was animated.
        QMetaObject::invokeMethod(
            weak.data(),
            [weak, completion] {
                weak->viewsToHide.clear();
                weak->viewsToShow.clear();
                if (completion) completion(!weak->isCancelled());
            },
            Qt::QueuedConnection);
    };
    auto views = [](const QList<QPointer<GWView>>& list) {
        QList<GWView*> out;
        for (const auto& v : list)
            if (v) out.append(v);
        return out;
    };
    appear(false, animates_, seconds, views(viewsToHide), leave);
    appear(true, animates_, seconds, views(viewsToShow), leave);
}

// ---- switching a controller's views ----

static const char* const kGWFadeAnimatorKey = "kGWFadeAnimatorKey";

// Direct children only, so the switch of a controller nested deeper in this view is not taken for
// its own.
GWExportSingleImageFadeAnimator* fadeAnimator(QWidget* controllerView) {
    return controllerView ? controllerView->findChild<GWExportSingleImageFadeAnimator*>(kGWFadeAnimatorKey,
                                                                                       Qt::FindDirectChildrenOnly)
                          : nullptr;
}

void prepareToAnimateShow(QWidget* controllerView, const QList<GWView*>& views) {
    for (GWView* v : views) {
        if (!v) continue;
        if (v->parentWidget() != controllerView) {
            v->setParent(controllerView);
            embedInContainer(v);
        }
        v->raise();
        v->show();
    }
}

void changeVisibilityWithViewsToHide(QWidget* controllerView, const QList<GWView*>& viewsToHide,
                                     const QList<GWView*>& viewsToShow, bool animated,
                                     std::function<void()> postHide) {
    if (!controllerView || fadeAnimator(controllerView)) return;
    prepareToAnimateShow(controllerView, viewsToShow);
    auto* animator = new GWExportSingleImageFadeAnimator(animated, controllerView);
    animator->setObjectName(kGWFadeAnimatorKey);
    QList<QPointer<GWView>> hide, show;
    for (GWView* v : viewsToHide) hide.append(v);
    for (GWView* v : viewsToShow) show.append(v);
    animator->viewsToHide = hide;
    animator->viewsToShow = show;
    QPointer<GWExportSingleImageFadeAnimator> weak(animator);
    // Works on its own copy of the list, as the animator empties its lists before the completion.
    // postHide runs while the name is still set, so a switch it asks for directly is dropped.
    animator->animateWithDefaultDurationAndCompletion([weak, hide, postHide = std::move(postHide)](bool finished) {
        if (finished) {
            QList<QWidget*> removed;
            for (const auto& v : hide)
                if (v) removed.append(v);
            removeFromSuperviews(removed);
            if (postHide) postHide();
        }
        if (weak) {
            // deleteLater acts once control is back in the event loop; without its name the
            // animator does not block a new switch until then.
            weak->setObjectName(QString());
            weak->deleteLater();
        }
    });
}

void cancelVisibilityChange(QWidget* controllerView) {
    if (auto* animator = fadeAnimator(controllerView)) animator->cancel();
}

}  // namespace gw
