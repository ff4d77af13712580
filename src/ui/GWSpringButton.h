#pragma once
// Buttons and menus that answer the pointer with springs: the spring button swells on
// hover, sinks while pressed and sends its action after the release spring; the scalable
// view sinks while pressed; the spring menu expands and collapses with a size spring.
#include <optional>

#include "ui/GWLabel.h"

namespace gw {

class GWSpringButton : public GWTitledButton {
    Q_OBJECT
public:
    using GWTitledButton::GWTitledButton;
    void initialize() override;

    bool hoverEnabled() const { return hoverEnabled_; }
    void setHoverEnabled(bool on) { hoverEnabled_ = on; }
    bool tracksHovering() const { return tracksHovering_; }
    bool hovering() const { return hovering_; }
    void setHovering(bool hovering);
    GWSpringSizeScaleParams& hoverParams() { return hoverParams_; }
    GWSpringSizeScaleParams& clickParams() { return clickParams_; }
    // The resting state: the hover parameters at scale 1, following the button's size.
    GWSpringSizeScaleParams& initialParams();
    QPointF anchor() const { return anchor_; }
    void setAnchor(QPointF anchorYUp);
    QString currentHoverAnimationKey() const { return hoverKey_; }
    QString currentClickAnimationKey() const { return clickKey_; }

    bool userInteractionEnabled() const override { return GWView::userInteractionEnabled() && !locked_; }
    void performClickAnimation(bool press, std::function<void()> completion = {});
    void sendActionToTarget();
    void onViewFrameChanged() override;

protected:
    void updateHover(bool inside);
    void animateToHover(bool hover);
    bool insideButton(const QMouseEvent* e) const;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    void springLabelAndCorners(const GWSpringSizeScaleParams& p);

    bool hoverEnabled_ = true;
    bool tracksHovering_ = true;
    bool hovering_ = false;
    bool pressed_ = false;
    bool locked_ = false;  // interaction off from the press until the release spring ends
    GWSpringSizeScaleParams hoverParams_ = GWSpringSizeScaleParams::paramsWithScale(1.1, 15, 10);
    GWSpringSizeScaleParams clickParams_ = GWSpringSizeScaleParams::paramsWithScale(1.0, 25, 10);
    std::optional<GWSpringSizeScaleParams> initialParams_;
    QPointF anchor_;
    QString hoverKey_, clickKey_;
};

class GWRoundedSpringButton : public GWSpringButton {
    Q_OBJECT
public:
    using GWSpringButton::GWSpringButton;
    void initialize() override {
        GWSpringButton::initialize();
        setRoundsCornersToFitHeight(true);
    }
};

class GWScalableSpringView : public GWMouseEventTrackingView {
    Q_OBJECT
public:
    using GWMouseEventTrackingView::GWMouseEventTrackingView;
    void initialize() override;
    GWSpringSizeScaleParams& clickParams() { return clickParams_; }
    GWSpringSizeScaleParams& originalParams() { return originalParams_; }
    bool shrunk() const { return shrunk_; }
    QString clickAnimationKey() const { return clickKey_; }

    void animateClick(bool press);
    virtual void onClickReleased() {}
    // While YES, press springs are neither started nor cancelled.
    virtual bool shouldAnimateClick() const { return true; }
    void cancelClickAnimation();
    void onViewFrameChanged() override;

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

    // The press or release spring itself; views that spring parts of their own with it add them.
    virtual void actualClickAnimation(const GWSpringSizeScaleParams& p);

private:
    void animateClickParams(const GWSpringSizeScaleParams& p);
    GWSpringSizeScaleParams clickParams_ = GWSpringSizeScaleParams::paramsWithScale(0.9, 10, 10);
    GWSpringSizeScaleParams originalParams_ = GWSpringSizeScaleParams::paramsWithScale(1.0, 10, 10);
    bool shrunk_ = false;
    bool pressing_ = false;
    QString clickKey_;
};

class GWSpringMenu;
class GWSpringMenuDelegate : public GWMouseEventTrackingViewDelegate {
public:
    virtual void springMenuWillBeginAnimating(GWSpringMenu*) {}
    virtual void springMenuDidFinishAnimating(GWSpringMenu*) {}
};

class GWSpringMenu : public GWScalableSpringView {
    Q_OBJECT
public:
    using GWScalableSpringView::GWScalableSpringView;
    bool expanded() const { return expanded_; }
    bool animating() const { return animating_; }
    std::optional<GWSpringSizeParams>& springParams() { return springParams_; }
    void setSpringParams(const GWSpringSizeParams& p) { springParams_ = p; }
    bool shouldAnimateClick() const override { return animating_; }
    // Expands when collapsed, collapses when expanded; ignored while a switch runs.
    void switchExpanded(std::function<void(bool expanded)> completion = {});

protected:
    virtual void onWillBeginExpanding() {}
    virtual void onWillBeginCollapsing() {}
    virtual void onDidFinishExpanding() {}
    virtual void onDidFinishCollapsing() {}

private:
    GWSpringMenuDelegate* menuDelegate() const;
    bool expanded_ = false;
    bool animating_ = false;
    std::optional<GWSpringSizeParams> springParams_;
};

}  // namespace gw
