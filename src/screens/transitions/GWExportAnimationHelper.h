#pragma once
// Runs one animated change of mode for the window controller: chooses the transition
// controller for the pair of modes, places its overlay in the window's content container,
// answers its questions (image size, the gallery's cells, a picture for the first cell) and
// puts the end or the start screen back in place when the transition finishes or is
// cancelled. The window controller drops a helper with deleteLater only: the transition's
// own clean-up still runs after the completion that drops it.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "screens/transitions/GWAnimationTransitionController.h"

namespace gw {

class GWGalleryViewController;

class GWExportAnimationHelper : public QObject,
                                public GWOpenAnimationDelegate,
                                public GWSingleAnimationDelegate,
                                public GWMultiAnimationDelegate {
    Q_OBJECT
public:
    // wc: held weakly; a QObject that also derives from GWExportWindowControllable. The end
    // screen is wc's viewControllerForMode for the end mode unless one is given.
    GWExportAnimationHelper(GWExportTransition transition, QObject* wc, QWidget* endVC = nullptr);
    ~GWExportAnimationHelper() override;

    GWExportTransition transition() const { return transition_; }
    GWExportAnimationTransitionController* transitionVC() const { return transitionVC_; }
    // The end screen's view.
    QWidget* endVC() const;

    void animateTransition(std::function<void(QWidget* endVC)> completion = {});
    void finishTransition();
    void cancelTransition(std::function<void()> completion = {});

    void showAnimationControllerIfNeeded(GWExportAnimationTransitionController* controller);
    void hideAnimationController();
    void layoutGallery(GWGalleryViewController* gallery, GWExportAnimationTransitionController* controller);

    // Delegate answers.
    bool answersImageSize() const override { return true; }
    QSizeF exportAnimationTransitionImageSize(GWExportAnimationTransitionController*) override;
    bool answersGalleryCellRects() const override { return true; }
    std::vector<QRectF> exportAnimationTransitionCalculateGalleryCellRects(
        GWExportAnimationTransitionController* controller) override;
    bool answersGalleryFirstCellRect() const override { return true; }
    QRectF exportAnimationTransitionCalculateGalleryFirstCellRect(GWExportAnimationTransitionController* controller) override;
    bool answersGalleryFirstCellPrototype() const override { return true; }
    QWidget* exportAnimationTransitionCreateGalleryFirstCellPrototype(GWExportAnimationTransitionController*) override;

private:
    GWExportWindowControllable* wc() const { return dynamic_cast<GWExportWindowControllable*>(wc_.data()); }
    // The gallery's cells, y-down in the overlay, in reading order.
    std::vector<QRectF> galleryCellRectsInOverlay(GWGalleryViewController* gallery,
                                                  GWExportAnimationTransitionController* controller) const;

    QPointer<QObject> wc_;
    GWExportTransition transition_;
    QPointer<GWExportAnimationTransitionController> transitionVC_;
    QPointer<QWidget> endView_;
};

}  // namespace gw
