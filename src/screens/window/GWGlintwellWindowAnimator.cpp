/*
 * Drives a resize with a ticker: animateFrame records where the window starts and ends, then tick
 * works out one frame after another with calculateWindowRect and applies it. The tick after the
 * planned count ends the run and calls the completion.
 */
#include "screens/window/GWGlintwellWindowAnimator.h"

#include <QScreen>
#include <QWidget>

#include <cmath>

#include "ui/GWAnimation.h"

namespace gw {

GWGlintwellWindowAnimator::GWGlintwellWindowAnimator(QWidget* window, QObject* parent)
    : QObject(parent), window_(window) {}

GWGlintwellWindowAnimator::~GWGlintwellWindowAnimator() { stopDisplayLink(); }

QRect GWGlintwellWindowAnimator::calculateWindowRect(QRect initial, QRect target, QRect screenRect, uint64_t n,
                                                     uint64_t count) {
    // With no steps planned the fraction is 1, so the result has the target size and nothing is
    // divided by zero.
    const double f = count == 0 ? 1.0 : double(n) / double(count);
    const double w = initial.width() + f * (target.width() - initial.width());
    const double h = initial.height() + f * (target.height() - initial.height());
    const QSize size(int(std::lround(w)), int(std::lround(h)));
    const QPoint origin(screenRect.x() + (screenRect.width() - size.width()) / 2,
                        screenRect.y() + (screenRect.height() - size.height()) / 2);
    return {origin, size};
}

void GWGlintwellWindowAnimator::animateFrame(QRect target, double duration, Progress progress,
                                             std::function<void()> completion) {
    // A run still under way stops here, and its completion is replaced without being called.
    stopDisplayLink();
    duration_ = duration;
    target_ = target;
    initialFrame_ = window_ ? window_->geometry() : QRect();
    QScreen* screen = window_ ? window_->screen() : nullptr;
    screenRect_ = screen ? screen->availableGeometry() : QRect();  // clear of the desktop's panels
    progress_ = std::move(progress);
    completion_ = std::move(completion);
    currentDisplayFrame_ = 0;
    // The display's refresh rate; 60 when the screen does not say.
    frameRate_ = screen && screen->refreshRate() > 1 ? std::round(screen->refreshRate()) : 60;
    ticker_ = new GWTicker(1000.0 / frameRate_, [this] { tick(); }, this);
    ticker_->start();
}

void GWGlintwellWindowAnimator::tick() {
    const uint64_t n = ++currentDisplayFrame_;
    const auto count = uint64_t(duration_ * frameRate_);
    // For 0.25 s at 60 steps a second, count is 15: ticks 1 to 15 move the window and tick 16
    // finishes.
    if (count < n) {
        stopDisplayLink();
        // Moved out first, so a completion that starts another animation does not overwrite itself
        // while it runs.
        if (auto done = std::move(completion_)) done();
        return;
    }
    const QRect rect = calculateWindowRect(initialFrame_, target_, screenRect_, n, count);
    if (window_) window_->setGeometry(rect);
    if (progress_) progress_(double(n) / double(count) * duration_, rect);
}

void GWGlintwellWindowAnimator::stopDisplayLink() {
    if (!ticker_) return;
    ticker_->stop();
    // Deferred, because tick calls this from inside the ticker's own callback.
    ticker_->deleteLater();
    ticker_ = nullptr;
}

}  // namespace gw
