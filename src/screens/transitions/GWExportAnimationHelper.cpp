/*
 * Runs one mode transition for the window controller: it builds the transition controller and end
 * screen, places the overlay in the content container, and afterwards puts the end screen, or on
 * cancel the start screen, back there. It is also the transition's delegate, answering with image
 * sizes, cell rectangles and a prototype cell. The usual order is construction, animateTransition,
 * then finishTransition or cancelTransition. Cell rectangles are worked out top-down in the
 * overlay and turned bottom-up just before they are returned.
 */
#include "screens/transitions/GWExportAnimationHelper.h"

#include <QCoreApplication>

#include "screens/gallery/GWGalleryGrid.h"
#include "screens/gallery/GWGalleryViewController.h"
#include "screens/export/GWExportSingleImageViewController.h"

namespace gw {

namespace {

void embedScreen(QWidget* view, QWidget* container) {
    if (!view || !container) return;
    // Qt hides a widget when its parent changes, so the show() at the end is needed even for a
    // screen that was visible before.
    view->setParent(container);
    embedInContainer(view);
    view->setGeometry(container->rect());
    view->show();
}

// Lays out a view and everything under it now.
void layoutNow(QWidget* view) {
    if (!view) return;
    // Posted layout requests are delivered now rather than on the next event loop pass, so sizes
    // can be read straight after. findChildren leaves out the view itself, which is why it is laid
    // out separately first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (auto* v = qobject_cast<GWView*>(view)) v->layoutIfNeeded();
    for (auto* child : view->findChildren<GWView*>()) child->layoutIfNeeded();
}

}  // namespace

GWExportAnimationHelper::GWExportAnimationHelper(GWExportTransition transition, QObject* wc, QWidget* endVC)
    : wc_(wc), transition_(transition) {
    auto controller = GWExportAnimationTransitionController::transitionControllerWithTransition(transition);
    // For a pair of modes without a controller, no end screen is made and transitionVC_ stays
    // null, so the other steps have nothing to run.
    if (!controller) return;
    GWExportWindowControllable* window = this->wc();
    // A screen passed in is reused; only without one is the window asked to make a new one.
    endView_ = endVC ? endVC : (window ? window->viewControllerForMode(transition.endMode) : nullptr);
    if (window) {
        controller->setStartVC(window->screenForView(window->currentVC()));
        // The screens are stored as controller objects, so a gallery view is exchanged for its
        // controller here.
        controller->setEndVC(window->screenForView(endView_));
    }
    controller->setDelegate(this);
    controller->setParent(this);
    // The helper, as Qt parent, now deletes the controller; release() keeps the unique_ptr from
    // deleting it as well.
    transitionVC_ = controller.release();
}

GWExportAnimationHelper::~GWExportAnimationHelper() {
    // An end screen that was never shown goes with the helper.
    GWExportWindowControllable* window = wc();
    // The window has to make the end screen its current one before the helper is destroyed, or the
    // screen is discarded here. The overlay is taken out of the window first.
    if (endView_ && window && window->currentVC() != endView_) {
        if (transitionVC_) transitionVC_->removeViewFromSuperview();
        window->discardScreen(endView_);
    }
}

QWidget* GWExportAnimationHelper::endVC() const { return endView_; }

void GWExportAnimationHelper::animateTransition(std::function<void(QWidget*)> completion) {
    GWExportAnimationTransitionController* controller = transitionVC_;
    if (!controller) return;
    // The order matters: the controller prepares, the overlay is placed and laid out, and only
    // then does the animation start, so it can measure an overlay of the final size.
    controller->willBeginTransitionToMode(transition_.endMode);
    showAnimationControllerIfNeeded(controller);
    QPointer<GWExportAnimationHelper> self(this);
    // Held weakly, so the completion receives null if the end screen is destroyed during the
    // animation.
    QPointer<QWidget> end(endView_);
    controller->makeTransition(transition_, [end, completion](bool) {
        if (completion) completion(end);
    });
}

void GWExportAnimationHelper::showAnimationControllerIfNeeded(GWExportAnimationTransitionController* controller) {
    GWExportWindowControllable* window = wc();
    QWidget* container = window ? window->contentContainer() : nullptr;
    if (!controller || !container) return;
    GWTransitionOverlay* overlay = controller->view();
    // An overlay already showing in this container is left alone, and the current screen is not
    // hidden again.
    if (overlay->parentWidget() == container && overlay->isVisible()) return;
    controller->removeViewFromSuperview();
    // Gallery-to-open takes the gallery's view over, so it stays where it is.
    if (transition_ != GWExportTransitionMake(GWExportViewMode_MultipleView, GWExportViewMode_Open))
        if (QWidget* current = window->currentVC()) current->hide();
    embedScreen(overlay, container);
    // Brings the overlay above the container's other children, including a gallery that was left
    // visible.
    overlay->raise();
    layoutNow(overlay);
}

void GWExportAnimationHelper::hideAnimationController() {
    if (transitionVC_) transitionVC_->removeViewFromSuperview();
}

void GWExportAnimationHelper::finishTransition() {
    GWExportWindowControllable* window = wc();
    if (!transitionVC_) return;
    // The end screen leaves the overlay before the overlay goes.
    if (window) embedScreen(endView_, window->contentContainer());
    transitionVC_->removeViewFromSuperview();
    // Told last, when the end screen is in the container and the overlay is out of the window.
    transitionVC_->didFinishTransitionToMode(transition_.endMode);
}

void GWExportAnimationHelper::cancelTransition(std::function<void()> completion) {
    if (!transitionVC_) {
        // With nothing to cancel, the completion still runs, and does so before this method
        // returns.
        if (completion) completion();
        return;
    }
    QPointer<GWExportAnimationHelper> self(this);
    transitionVC_->cancelTransition([self, completion](bool) {
        if (self) {
            // The overlay goes first, then the start screen is embedded and shown again, which
            // undoes the hiding done when the overlay was placed. The completion runs even if the
            // helper has gone.
            self->hideAnimationController();
            if (GWExportWindowControllable* window = self->wc())
                embedScreen(screenView(self->transitionVC_ ? self->transitionVC_->startVC() : nullptr),
                            window->contentContainer());
        }
        if (completion) completion();
    });
}

// ---- delegate answers

QSizeF GWExportAnimationHelper::exportAnimationTransitionImageSize(GWExportAnimationTransitionController*) {
    GWExportWindowControllable* window = wc();
    return window ? window->firstImageSize() : QSizeF();
}

void GWExportAnimationHelper::layoutGallery(GWGalleryViewController* gallery,
                                            GWExportAnimationTransitionController* controller) {
    if (!gallery || !controller) return;
    // The datasource and delegate are set before the layout, so the cells being measured come from
    // the window controller's data. An interface it does not implement leaves the gallery's
    // setting as it was.
    if (auto* datasource = dynamic_cast<GWGalleryControllerDatasource*>(wc_.data())) gallery->setDatasource(datasource);
    if (auto* delegate = dynamic_cast<GWGalleryControllerDelegate*>(wc_.data())) gallery->setDelegate(delegate);
    QWidget* view = gallery->view();
    // Measured under the sprites: laid out for real, never seen.
    controller->view()->embedLiveView(view);
    layoutNow(view);
}

std::vector<QRectF> GWExportAnimationHelper::galleryCellRectsInOverlay(
    GWGalleryViewController* gallery, GWExportAnimationTransitionController* controller) const {
    std::vector<QRectF> rects;
    GWGalleryCollectionView* grid = gallery ? gallery->collectionView() : nullptr;
    if (!grid || !controller) return rects;
    const QPointF origin = rectInView(grid, controller->view()).topLeft();
    // Cell rectangles count y from the grid's bottom and are flipped to top-down, then moved by
    // the grid's place in the overlay. In a grid 600 high whose top is at 50, a cell with y 20 and
    // height 100 gets 600 - 20 - 100 + 50 = 530.
    for (const QRectF& r : gallery->cellRects())
        rects.emplace_back(r.x() + origin.x(), grid->height() - r.y() - r.height() + origin.y(), r.width(), r.height());
    return rects;
}

std::vector<QRectF> GWExportAnimationHelper::exportAnimationTransitionCalculateGalleryCellRects(
    GWExportAnimationTransitionController* controller) {
    GWGalleryViewController* gallery = nullptr;
    for (QObject* screen : controller->allVCs())
        if ((gallery = qobject_cast<GWGalleryViewController*>(screen))) break;
    if (!gallery) return {};
    layoutGallery(gallery, controller);
    // Has to happen while the gallery is still inside the overlay, since the grid's position is
    // taken relative to it.
    std::vector<QRectF> rects = galleryCellRectsInOverlay(gallery, controller);
    // Out of the overlay again before the answer.
    gallery->view()->hide();
    gallery->view()->setParent(nullptr);
    const double H = controller->view()->height();
    // Mirrors each rectangle and keeps its size: in an overlay 700 high, a top of 530 with height
    // 100 becomes 700 - 530 - 100 = 70.
    for (QRectF& r : rects) r.moveTop(H - r.y() - r.height());
    return rects;
}

QRectF GWExportAnimationHelper::exportAnimationTransitionCalculateGalleryFirstCellRect(
    GWExportAnimationTransitionController* controller) {
    auto* gallery = dynamic_cast<GWGalleryViewController*>(controller->multiVC());
    if (!gallery || !gallery->collectionView()) return {};
    QRectF rect;
    // Towards the single photo the rectangle comes from the gallery's cached lonely cell, and
    // without that cache the answer is empty. In other directions the first current cell is used.
    // The gallery is not laid out here, unlike in the answer for all cells.
    if (controller->currentTransition().endMode == GWExportViewMode_SingleView) {
        if (!gallery->lonelyCachedCellRect()) return {};
        const QRectF r = *gallery->lonelyCachedCellRect();
        GWGalleryCollectionView* grid = gallery->collectionView();
        const QPointF origin = rectInView(grid, controller->view()).topLeft();
        rect = QRectF(r.x() + origin.x(), grid->height() - r.y() - r.height() + origin.y(), r.width(), r.height());
    } else {
        const std::vector<QRectF> rects = galleryCellRectsInOverlay(gallery, controller);
        if (rects.empty()) return {};
        rect = rects.front();
    }
    const double inset = gallery->cellInset();
    // Shrinks the cell on all four sides: with an inset of 10, a 200 x 150 cell at y 50 becomes
    // 180 x 130 at y 60. In an overlay 700 high the flip below then gives 700 - 60 - 130 = 510.
    rect.adjust(inset, inset, -inset, -inset);
    // Bottom-up in the overlay.
    rect.moveTop(controller->view()->height() - rect.y() - rect.height());
    return rect;
}

QWidget* GWExportAnimationHelper::exportAnimationTransitionCreateGalleryFirstCellPrototype(
    GWExportAnimationTransitionController*) {
    GWExportWindowControllable* window = wc();
    const auto paths = window ? window->tempAnimationPaths() : std::vector<std::string>{};
    // Without a window or any path there is no prototype, so the caller has to accept null.
    if (paths.empty()) return nullptr;
    return GWExportSingleImageViewController::singlePrototypeViewWithPath(paths.front());
}

}  // namespace gw
