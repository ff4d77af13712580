#pragma once
// Gallery -> open screen (start over). The photos fade out; the gallery's background shrinks
// into the shape and colour of the open screen's drop area while the export button glides to
// where the open button will be and the open screen's controls fade in; then the open button
// replaces the export button and the window takes the open screen's size where the shrunken
// content now is. Three chained phases of 0.3 s, then the hand-over.
#include "screens/transitions/GWAnimationTransitionController.h"

namespace gw {

class GWMultiAnimationTransitionController : public GWExportAnimationTransitionController {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 300;
    static constexpr const char* kGalleryBackgroundSprite = "galleryBackground";
    static constexpr const char* kCollectionSprite = "collection";
    static constexpr const char* kFinishViewSprite = "finishView";
    static constexpr const char* kExportButtonSprite = "exportButton";
    static constexpr const char* kOpenControlsSprite = "openControls";
    static constexpr const char* kOpenButtonSprite = "openButton";

    using GWExportAnimationTransitionController::GWExportAnimationTransitionController;

    void actualFinishTransitionWithMode(int64_t mode) override;

    // Where the open screen's drop area and controls will stand: their sizes centred in the overlay.
    QRectF sampleSpringFrame() const { return sampleSpringFrame_; }
    QRectF sampleControlsFrame() const { return sampleControlsFrame_; }
    // Which gallery button moved: the export menu's, or the finished export's done button.
    QWidget* movedExportButton() const { return exportButton_; }

    void prepareGalleryForTransition();
    void animateGalleryCollectionHideWithCompletion(std::function<void()> completion);
    void animateCollectionShrinkWithCompletion(std::function<void()> completion);
    void animateEndVCWithMode(int64_t mode, Completion completion);
    // Where a window of the open screen's controls size divided by scale (each side rounded)
    // would stand, centred on the window's screen, in the window's coordinates; empty without
    // the open screen or the window.
    QRect openViewWindowRect(double scale) const;

protected:
    void actualTransitionToMode(int64_t mode, Completion completion) override;

private:
    void handOver(Completion completion);

    QRectF sampleSpringFrame_;
    QRectF sampleControlsFrame_;
    QRectF openButtonFrame_;
    QPointer<QWidget> exportButton_;
};

}  // namespace gw
