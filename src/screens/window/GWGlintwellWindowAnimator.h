#pragma once
// Resizes a window step by step, one step per display frame, keeping it centred on its
// screen. Steps follow the animation clock, so the last step lands on the target size after
// the given duration whatever the refresh rate.
#include <QObject>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <functional>

namespace gw {

class GWTicker;

class GWGlintwellWindowAnimator : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(double elapsed, QRect applied)>;
    explicit GWGlintwellWindowAnimator(QWidget* window, QObject* parent = nullptr);
    ~GWGlintwellWindowAnimator() override;

    // The target's origin is not used: the window stays centred on its screen.
    void animateFrame(QRect target, double duration, Progress progress = {}, std::function<void()> completion = {});
    void stopDisplayLink();

    // Size: initial + n * (target - initial) / N; origin centres it in the screen.
    static QRect calculateWindowRect(QRect initial, QRect target, QRect screenRect, uint64_t n, uint64_t count);

    double frameRate() const { return frameRate_; }
    uint64_t currentDisplayFrame() const { return currentDisplayFrame_; }
    bool isRunning() const { return ticker_ != nullptr; }

private:
    void tick();

    QPointer<QWidget> window_;
    double frameRate_ = 0;
    double duration_ = 0;
    uint64_t currentDisplayFrame_ = 0;
    QRect initialFrame_, target_, screenRect_;
    GWTicker* ticker_ = nullptr;
    Progress progress_;
    std::function<void()> completion_;
};

}  // namespace gw
