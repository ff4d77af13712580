#pragma once
// The soft shadow under a pill (blur 10, 4 points down, black at 0.5): a view of its own
// behind the target that follows it, so the target keeps its opacity for fades.
#include <QPixmap>
#include <QPointer>

#include "ui/GWView.h"

namespace gw {

class GWExportShadowView : public GWView {
    Q_OBJECT
public:
    static constexpr double kBlur = 10;
    static constexpr double kOffsetY = 4;
    static constexpr double kAlpha = 0.5;
    // Made in the target's superview, just under it.
    static GWExportShadowView* addStandardShadowToView(GWView* target);
    GWView* target() const { return target_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintContents(QPainter& p) override;

private:
    // Takes the target's geometry, visibility and alpha.
    void follow();
    QPointer<GWView> target_;
    QPixmap rings_;  // the rings at the target's size and radius
    QSizeF ringsTargetSize_;
    double ringsRadius_ = -1;
};

}  // namespace gw
