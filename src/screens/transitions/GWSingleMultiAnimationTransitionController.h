#pragma once
// Single photo <-> gallery. The gallery lives in the overlay; over it a frame (the single
// container) holds a cell-sized picture of the photo (the prototype) under a picture of the
// single-photo screen. Towards the gallery the frame shrinks into the first cell while the
// screen's picture fades out; towards the single photo (and when a drag over the window is
// undone) the same runs backwards. Only the animation group that ends last reports.
#include <QMarginsF>

#include "screens/transitions/GWAnimationTransitionController.h"

namespace gw {

class GWSingleMultiAnimationTransitionController : public GWExportAnimationTransitionController {
    Q_OBJECT
public:
    using GWExportAnimationTransitionController::GWExportAnimationTransitionController;
    ~GWSingleMultiAnimationTransitionController() override;

    // The frame that shrinks and grows; the prototype and the screen's picture are its sprites.
    GWSprite* singleFullView() const { return singleFull_; }
    QWidget* singleSmallView() const { return singleSmallView_; }
    QWidget* multiView() const { return multiView_; }
    QWidget* multiViewContainer() const { return multiViewContainer_; }
    // The single container's frame in the overlay (y-down): the overlay less the insets.
    QRectF singleContainerFrame() const { return containerFrame_; }
    // (top, left, bottom, right) as constants of the container's edges.
    QMarginsF constants() const { return constants_; }
    int64_t animCount() const { return animCount_; }
    bool isAnimating() const override { return animCount_ > 0; }
    // The first cell, inset, in the overlay's bottom-up coordinates.
    QRectF cellRect() const { return cellRect_; }
    // Top = H - (y + h), left = x, bottom = y, right = W - (x + w) of the overlay's size.
    QMarginsF edgeInsetsForCellRect() const;

    void prepareForTransition();
    void startAnimationFromSingletoMultiModeWithCompletionHandler(std::function<void()> completion);
    void animateFromMultiToSingleModeWithCompletionHandler(std::function<void()> completion);
    // The single-to-gallery way has no closing animation: the completion runs at once.
    void endAnimationFromSingletoMultiModeWithCompletionHandler(const std::function<void()>& completion) {
        if (completion) completion();
    }
    void cancelAnimationFromSingletoMultiModeWithCompletionHandler(std::function<void()> completion) {
        animateFromMultiToSingleModeWithCompletionHandler(std::move(completion));
    }

protected:
    void actualTransitionToMode(int64_t mode, Completion completion) override;
    void actualCancel(GWExportTransition transition, Completion completion) override;

private:
    void configureViews();
    void setSingleFullView(QWidget* screenView);
    void setSingleSmallView(QWidget* prototype);
    void setMultiView(QWidget* view);
    void releaseMultiView();
    void setConstants(QMarginsF constants, double fullAlpha);
    // Runs one 0.3 s group that moves the constants and the screen's alpha to their targets.
    void animateTransition(QMarginsF constants, double fullAlpha, std::function<void()> completion);

    QPointer<QWidget> multiViewContainer_;
    QPointer<QWidget> multiView_;
    QPointer<QWidget> singleSmallView_;
    QPointer<GWSprite> singleFull_;
    QMarginsF constants_;
    QRectF containerFrame_;
    double fullAlpha_ = 1;
    int64_t animCount_ = 0;
    uint64_t group_ = 0;
    QRectF cellRect_;
};

// Other transitions from the single photo: nothing animates and nothing completes (the
// window controller asks for none).
class GWSingleAnimationTransitionController : public GWExportAnimationTransitionController {
    Q_OBJECT
public:
    using GWExportAnimationTransitionController::GWExportAnimationTransitionController;
};

}  // namespace gw
