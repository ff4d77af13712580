#pragma once
// The loading dots: dots drifting over a photo being processed, bouncing off the edges, and
// joined by thin lines near the pointer, or near an invisible fast dot that roams while the
// pointer is elsewhere. Ticks run on the animation clock; randomness comes from GWRandom.
#include <QColor>
#include <QLineF>
#include <QPointer>
#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

#include "ui/GWView.h"

namespace gw {

struct GWADot {
    double radius = 2.5;
    double dx = 0, dy = 0;  // points per step
    QColor color = Qt::white;
    QSizeF rangeSize;       // bounces inside (0, 0)..(width, height)
    QPointF position;
    double opacity = 1;

    static GWADot dotWithSpeedRate(double speedRate, double radius = 2.5);
    // One of -0.4, -0.3, -0.2, -0.1, 0.1, 0.2, 0.3; never 0.
    static double randomAccelaration();
    void updatePosition();
};

class GWLoadingAnimationView : public GWBasicView {
    Q_OBJECT
public:
    static constexpr int kTickMs = 50;
    using GWBasicView::GWBasicView;
    void initialize() override;

    unsigned dotsCount() const { return dotsCount_; }
    void setDotsCount(unsigned n);
    double dotsRadius() const { return dotsRadius_; }
    void setDotsRadius(double r);
    double dotsAlpha() const { return dotsAlpha_; }
    void setDotsAlpha(double a);
    std::optional<QColor> dotsColor() const { return dotsColor_; }
    void setDotsColor(std::optional<QColor> c);
    double mouseRadiusRate = 0.5;
    double strongDotConnectionDinstanceRate = double(0.08f);
    double weakDotConnectionDinstanceRate = double(0.15f);

    // A view with the same seven settings (its dots are made anew).
    GWLoadingAnimationView* copy(QWidget* parent) const;

    void startAnimation();
    bool isAnimating() const;
    void createDots();
    void validateLinesDrawing();
    void updateLines();
    void updateDotsPositions();
    std::vector<const GWADot*> dotsAroundPoint(QPointF p) const;
    QPointF randomPointInView() const;

    const std::vector<GWADot>& dots() const { return dots_; }
    std::vector<GWADot>& mutableDots() { return dots_; }
    const std::vector<QLineF>& strongLines() const { return strong_; }
    const std::vector<QLineF>& weakLines() const { return weak_; }
    bool canDrawLines() const { return canDrawLines_; }
    bool hasAutoAnimationDot() const { return autoDot_.has_value(); }
    // The pointer's place in the view (tests move it).
    std::function<QPointF()> pointerLocation;

    void startAutoAnimation();
    void stopAutoAnimation();
    void handleMouseEnetered() { stopAutoAnimation(); }
    void handleMouseExited() { startAutoAnimation(); }
    // The pointer's place in the view: pointerLocation when set, else the cursor's; (0, 0)
    // for a view that is not shown.
    QPointF mouseLocationInView() const;
    // Called whenever the view appears or changes size: where the pointer is now starts or
    // stops the roaming dot, so a pointer that never crosses the edge counts too.
    void updateTrackingAreas();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QColor color() const { return dotsColor_.value_or(Qt::white); }
    void stopAnimation();

    unsigned dotsCount_ = 100;
    double dotsRadius_ = 2.5;
    double dotsAlpha_ = 1.0;
    std::optional<QColor> dotsColor_;
    std::vector<GWADot> dots_;
    std::optional<GWADot> autoDot_;
    std::vector<QLineF> strong_, weak_;
    bool canDrawLines_ = false;
    QPointer<GWTicker> positionsTimer_, linesTimer_;
};

}  // namespace gw
