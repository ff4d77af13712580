/*
 * Moves between the single photo and the gallery by driving one set of edge insets and one alpha.
 * prepareForTransition rebuilds the stage, takes the gallery and a picture of the photo screen
 * into it, and stores the first cell's rectangle. animateTransition then mixes the current insets
 * and alpha towards their targets, and each step goes through setConstants, which places the
 * sprite and the prototype together. The stage must therefore be prepared before a start method
 * runs, and the start values set before animateTransition reads them.
 */
#include "screens/transitions/GWSingleMultiAnimationTransitionController.h"

#include <QCoreApplication>
#include <QVariantAnimation>

namespace gw {

namespace {
constexpr int kGroupDurationMs = 300;
const QString kSingleFullSprite = QStringLiteral("singleFull");
}  // namespace

GWSingleMultiAnimationTransitionController::~GWSingleMultiAnimationTransitionController() {
    // The prototype is this transition's own; the screens are not.
    if (singleSmallView_) delete singleSmallView_;
    // Must come before the container is deleted, since a QWidget deletes its children with it.
    releaseMultiView();
    if (multiViewContainer_) delete multiViewContainer_;
}

void GWSingleMultiAnimationTransitionController::releaseMultiView() {
    // The gallery's view is its controller's: it leaves the stage, it does not go down with it.
    if (!multiView_ || !multiViewContainer_ || multiView_->parentWidget() != multiViewContainer_) return;
    // Only a gallery that is still a child of our container gets here; one that has since been
    // given another parent is left as it is.
    multiView_->hide();
    multiView_->setParent(nullptr);
}

// Turns the bottom-up cell into y-down insets. In an 800 x 600 overlay the cell (20, 400, 200,
// 150) gives left 20, top 600 - 550 = 50, right 800 - 220 = 580 and bottom 400, which setConstants
// turns back into the frame (20, 50, 200, 150).
QMarginsF GWSingleMultiAnimationTransitionController::edgeInsetsForCellRect() const {
    const QSizeF size = view_ ? QSizeF(view_->size()) : QSizeF();
    const QRectF& r = cellRect_;
    return {r.x(), size.height() - (r.y() + r.height()), size.width() - (r.x() + r.width()), r.y()};
}

void GWSingleMultiAnimationTransitionController::actualTransitionToMode(int64_t mode, Completion completion) {
    prepareForTransition();
    auto done = [completion] {
        if (completion) completion(true);
    };
    if (mode == GWExportViewMode_SingleView) animateFromMultiToSingleModeWithCompletionHandler(done);
    else startAnimationFromSingletoMultiModeWithCompletionHandler(done);
}

// Only the way to the gallery is played back, on the stage that is already there; other
// transitions report true at once.
void GWSingleMultiAnimationTransitionController::actualCancel(GWExportTransition transition, Completion completion) {
    if (transition == GWExportTransitionMake(GWExportViewMode_SingleView, GWExportViewMode_MultipleView)) {
        cancelAnimationFromSingletoMultiModeWithCompletionHandler([completion] {
            if (completion) completion(true);
        });
        return;
    }
    if (completion) completion(true);
}

// The container comes first because setMultiView needs it as a parent, and the prototype joins
// after it so as to stack over the gallery.
void GWSingleMultiAnimationTransitionController::prepareForTransition() {
    configureViews();
    if (auto* d = delegateAs<GWSingleAnimationDelegate>(); d && d->answersGalleryFirstCellPrototype())
        setSingleSmallView(d->exportAnimationTransitionCreateGalleryFirstCellPrototype(this));
    setSingleFullView(screenView(singleVC()));
    setMultiView(screenView(dynamic_cast<QObject*>(multiVC())));
    // Asked last, when the gallery already has its size. Without an answer the old rectangle
    // stays; a still empty one shrinks the frame to nothing at the overlay's bottom left corner.
    if (auto* d = delegateAs<GWSingleAnimationDelegate>(); d && d->answersGalleryFirstCellRect())
        cellRect_ = d->exportAnimationTransitionCalculateGalleryFirstCellRect(this);
}

void GWSingleMultiAnimationTransitionController::configureViews() {
    GWTransitionOverlay* overlay = view();
    // A second run (a drag after a cancel) builds the stage anew.
    if (multiViewContainer_) {
        releaseMultiView();
        delete multiViewContainer_;
    }
    if (singleFull_) canvas()->removeSprite(singleFull_);
    multiViewContainer_ = new QWidget();
    overlay->embedLiveView(multiViewContainer_);
    singleFull_ = canvas()->addSprite(kSingleFullSprite);
    // Back to the full frame, which setSingleSmallView reads for the prototype's first geometry.
    setConstants({}, 1);
}

void GWSingleMultiAnimationTransitionController::setSingleFullView(QWidget* screen) {
    if (!singleFull_) return;
    // The screen as it looks now: re-laying out the live screen (with its large photo) every
    // frame would cost more than the whole motion.
    singleFull_->setPixmap(snapshotWidget(screen));
    if (screen && screen->parentWidget() == view_) screen->hide();
}

// Takes ownership: a prototype that is replaced is deleted here, the last one in the destructor.
void GWSingleMultiAnimationTransitionController::setSingleSmallView(QWidget* prototype) {
    if (singleSmallView_ && singleSmallView_ != prototype) delete singleSmallView_;
    singleSmallView_ = prototype;
    if (!prototype) return;
    prototype->setParent(view());
    prototype->setGeometry(containerFrame_.toAlignedRect());
    prototype->show();
}

void GWSingleMultiAnimationTransitionController::setMultiView(QWidget* gallery) {
    if (multiView_ != gallery) releaseMultiView();
    multiView_ = gallery;
    if (!gallery || !multiViewContainer_) return;
    gallery->setParent(multiViewContainer_);
    embedInContainer(gallery);
    gallery->setGeometry(multiViewContainer_->rect());
    gallery->show();
    // Layout requests normally wait for the event loop; delivered now, they let the gallery settle
    // before the first frame is shown.
    if (currentTransition_.endMode == GWExportViewMode_MultipleView) {
        if (auto* v = qobject_cast<GWView*>(gallery)) v->layoutIfNeeded();
        QCoreApplication::sendPostedEvents(gallery, QEvent::LayoutRequest);
    }
}

void GWSingleMultiAnimationTransitionController::setConstants(QMarginsF c, double fullAlpha) {
    constants_ = c;
    fullAlpha_ = fullAlpha;
    const QSizeF size = view_ ? QSizeF(view_->size()) : QSizeF();
    containerFrame_ = QRectF(c.left(), c.top(), size.width() - c.left() - c.right(),
                             size.height() - c.top() - c.bottom());
    if (singleFull_) {
        singleFull_->setFrame(containerFrame_);
        singleFull_->setOpacity(fullAlpha);
    }
    // A widget takes whole pixels only, so the prototype gets the smallest whole rectangle around
    // the frame, while the sprite keeps the fractions.
    if (singleSmallView_) singleSmallView_->setGeometry(containerFrame_.toAlignedRect());
}

void GWSingleMultiAnimationTransitionController::animateTransition(QMarginsF to, double fullAlpha,
                                                                   std::function<void()> completion) {
    ++animCount_;
    const uint64_t group = ++group_;
    // The motion starts from wherever the last setConstants left the frame.
    const QMarginsF from = constants_;
    const double fromAlpha = fullAlpha_;
    auto* a = new QVariantAnimation(this);
    a->setDuration(kGroupDurationMs);
    a->setEasingCurve(easeInEaseOut());
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    QPointer<GWSingleMultiAnimationTransitionController> self(this);
    connect(a, &QVariantAnimation::valueChanged, this, [self, group, from, to, fromAlpha, fullAlpha](const QVariant& v) {
        // A later group took over the frame; this one only runs out its time.
        if (!self || self->group_ != group) return;
        const double t = v.toDouble();
        auto mix = [t](double x, double y) { return x + (y - x) * t; };
        self->setConstants(QMarginsF(mix(from.left(), to.left()), mix(from.top(), to.top()),
                                     mix(from.right(), to.right()), mix(from.bottom(), to.bottom())),
                           mix(fromAlpha, fullAlpha));
    });
    // A group that was overtaken still counts until its time is up. With two groups running, the
    // first to end brings the count from 2 to 1 and its completion is dropped; the second reaches
    // 0 and reports.
    connect(a, &QAbstractAnimation::finished, this, [self, completion] {
        if (!self) return;
        --self->animCount_;
        if (!self->isAnimating() && completion) completion();
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void GWSingleMultiAnimationTransitionController::startAnimationFromSingletoMultiModeWithCompletionHandler(
    std::function<void()> completion) {
    setConstants({}, 1);
    animateTransition(edgeInsetsForCellRect(), 0, std::move(completion));
}

// Also serves the cancel, which thus starts from the cell with alpha 0, wherever the interrupted
// group had got to.
void GWSingleMultiAnimationTransitionController::animateFromMultiToSingleModeWithCompletionHandler(
    std::function<void()> completion) {
    setConstants(edgeInsetsForCellRect(), 0);
    animateTransition({}, 1, std::move(completion));
}

}  // namespace gw
