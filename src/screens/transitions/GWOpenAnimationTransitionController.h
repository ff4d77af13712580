#pragma once
// Open screen -> single photo or gallery. The window takes its new size at once; inside it
// the drop area grows from the old size to the new one with the blurred preview, the
// controls fade, the open button and the title-bar buttons glide to their new places; for
// the gallery, cells with the thumbnails spring from the centre to the gallery's cells; then
// the new screen fades in. Everything moves as sprites taken from the open screen.
#include <QPointF>

#include "screens/transitions/GWAnimationTransitionController.h"

namespace gw {

class GWOpenAnimationTransitionController : public GWExportAnimationTransitionController {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 300;
    static constexpr int kCellsDelayMs = 100;
    // Sprite names.
    static constexpr const char* kBackgroundSprite = "background";
    static constexpr const char* kBlurredSprite = "blurred";
    static constexpr const char* kOpenButtonSprite = "openButton";
    static constexpr const char* kControlsSprite = "controls";
    static constexpr const char* kTitleBarButtonsSprite = "titleBarButtons";
    static constexpr const char* kLogoSprite = "logo";
    static constexpr const char* kCellSpritePrefix = "cell";
    static constexpr const char* kEndScreenSprite = "endScreen";

    using GWExportAnimationTransitionController::GWExportAnimationTransitionController;

    void actualFinishTransitionWithMode(int64_t mode) override;

    // Steps.
    QSizeF prepareWindowForMode(int64_t mode);
    QRectF calculateInitialRect(QSizeF oldSize, QSizeF newSize) const { return GWMiddleRect(oldSize, newSize); }
    void prepareOpenViewForTransitionWithInitialRect(const QRectF& initialRect);
    void prepareTopBarForTransitionWithInitialRect(const QRectF& initialRect);
    void animateOpenViewBackgroundColor(const QColor& color);
    void animateOpenViewWithInitialRect(const QRectF& initialRect, QSizeF newSize, Completion completion = {});
    // The gallery's cells in the overlay's (y-down) coordinates; empty when none is offered.
    std::vector<QRectF> prepareCellRects();
    std::vector<GWSprite*> createCells(const std::vector<QRectF>& rects);
    void animateCells(const std::vector<GWSprite*>& cells, const std::vector<QRectF>& rects, Completion completion);
    void prepareEndVCWithMode(int64_t mode);
    void animateEndVCWithMode(int64_t mode, Completion completion);

    double cachedGlintwellButtonTop() const { return cachedGlintwellButtonTop_; }
    QPointF cachedTitleBarButtonsTopLeft() const { return cachedTitleBarButtonsTopLeft_; }

protected:
    void actualTransitionToMode(int64_t mode, Completion completion) override;

private:
    void runEnd(int64_t mode, Completion completion);
    GWSprite* spriteFromView(const char* name, QWidget* view, const QPointF& offset);

    Completion openAnimationFinishedHandler_;
    double cachedGlintwellButtonTop_ = 0;
    QPointF cachedTitleBarButtonsTopLeft_;
};

}  // namespace gw
