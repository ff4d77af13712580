#pragma once
// Progress displays: the thin line bar with its sweeping flare, the segmented export bar over
// moving sawtooth stripes, and the five-frame loop.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "ui/GWView.h"

namespace gw {

// What a bar registered with GWProgress offers.
class GWProgressBarProtocol {
public:
    virtual ~GWProgressBarProtocol() = default;
    virtual void startProgress() = 0;
    virtual void stopProgress() = 0;
    virtual double progress() const = 0;
    virtual void setProgress(double p) = 0;
};

class GWLineProgressView : public QWidget, public GWProgressBarProtocol {
    Q_OBJECT
public:
    static constexpr int kHangDelayMs = 2000;
    static constexpr int kSweepMs = 2000;

    explicit GWLineProgressView(QWidget* parent = nullptr);
    void startProgress() override;
    void stopProgress() override;
    double progress() const override { return progress_; }
    void setProgress(double p) override;
    // The flare starts at once.
    void forceHangAnimation() { updateHangAnimationLayerAfterDelay(0); }

    QList<QColor> colors() const { return colors_; }
    void setColors(const QList<QColor>& c);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& c) {
        backgroundColor_ = c;
        update();
    }
    void setHangImageName(const QString& name);
    bool onePixelHeight() const { return onePixelHeight_; }
    void setOnePixelHeight(bool on) {
        onePixelHeight_ = on;
        update();
    }
    bool continual() const { return continual_; }
    void setContinual(bool on) { continual_ = on; }
    bool animateOpacity() const { return animateOpacity_; }
    void setAnimateOpacity(bool on) { animateOpacity_ = on; }

    // The flare: whether it sweeps now, its centre and the area it crosses.
    bool isHangAnimating() const { return hang_ && hang_->state() == QAbstractAnimation::Running; }
    double hangCenterX() const { return hangX_; }
    QRectF hangContainer() const { return container_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void updateHangAnimationLayerAfterDelay(int delayMs);
    void startHangAnimation();
    void stopHangAnimation();
    double clampedProgress() const;
    // The flare at the ratio of the screen the bar is on.
    QImage hangImage() const;

    QList<QColor> colors_;
    QColor backgroundColor_;
    QString hangImageName_;
    bool onePixelHeight_ = false;
    bool continual_ = false;
    bool animateOpacity_ = false;
    bool shouldBeStopped_ = false;
    double progress_ = 0;
    QRectF container_;
    double hangX_ = 0;
    double hangOpacity_ = 1;
    QPointer<QVariantAnimation> hang_;
    QPointer<QVariantAnimation> hangOpacityAnimation_;
};

// The moving stripes behind the segmented bar: a sawtooth 13 points a tooth, 33 high,
// drawn white at the top to black at the bottom, sliding left 13 points a second.
class GWProgressAnimatedBackgroundLayer {
public:
    static constexpr double kTooth = 13, kHeight = 33, kRepeat = 130;
    // One tick (1/30 s): left by 13/30; back to 0 once 130 (ten teeth) are passed.
    void updateLineBar() { x_ = std::abs(x_) >= kRepeat ? 0 : x_ - kTooth / 30; }
    double x() const { return x_; }
    void layoutWithFrame(const QRectF& r) { mask_ = r; }
    void paint(QPainter& p, double viewWidth) const;

private:
    double x_ = 0;
    QRectF mask_;
};

class GWProgressView : public GWView {
    Q_OBJECT
public:
    using GWView::GWView;
    void initialize() override;

    QColor progressColor() const { return progressColor_; }
    void setProgressColor(const QColor& c) {
        progressColor_ = c;
        update();
    }
    unsigned partsCount() const { return partsCount_; }
    void setPartsCount(unsigned n) { partsCount_ = n; }
    unsigned currentPart() const { return currentPart_; }
    void setCurrentPart(unsigned k);
    bool isProgressStarted() const { return progressStarted_; }
    bool isUpdating() const { return isUpdating_; }
    void setIsUpdating(bool on);
    int animationCount() const { return animationCount_; }

    void startAnimation();
    void stopAnimation();
    void prepareForReuse();
    // Runs once the fill has stopped moving (at once, 0.1 s later, when nothing moves).
    void waitEndAnimationWithCompletion(std::function<void()> completion);
    void layoutView() override;

    // The fill's rectangle now, and the stripes.
    QRectF fillRect() const { return fill_; }
    bool fillHidden() const { return fillHidden_; }
    const GWProgressAnimatedBackgroundLayer& stripes() const { return stripes_; }
    bool stripesRunning() const { return ticker_ && ticker_->state() == QAbstractAnimation::Running; }

protected:
    void paintContents(QPainter& p) override;

private:
    void animationDone();
    // Stops and lets go of the running fill; whether there was one.
    bool dropFillAnimation();

    QColor progressColor_ = Qt::white;
    unsigned partsCount_ = 0, currentPart_ = 0;
    bool progressStarted_ = false;
    bool isUpdating_ = false;
    bool fillHidden_ = true;
    int animationCount_ = 0;
    QRectF fill_;
    std::function<void()> completion_;
    GWProgressAnimatedBackgroundLayer stripes_;
    QPointer<GWTicker> ticker_;
    QPointer<QVariantAnimation> fillAnimation_;
};

class GWHorizontalProgressView : public QWidget {
    Q_OBJECT
public:
    explicit GWHorizontalProgressView(QWidget* parent = nullptr);
    int frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int frame_ = 0;
};

}  // namespace gw
