/*
 * Paints and animates a line bar with a sweeping flare, a segmented bar whose fill grows over
 * moving stripes, and a five-frame loop. In the line bar a new progress value resizes the flare's
 * box, stops the running sweep and schedules another; the animation callbacks then move the shared
 * flare position that painting reads. In the segmented bar the layout step starts the fill
 * animations, and a counter of them decides when the bar stops being busy and a waiting completion
 * may run. The fill moves only after the start call, whose effect on it comes one event-loop turn
 * later.
 */
#include "ui/GWProgressBars.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QTimer>

#include <cmath>

#include "ui/GWArtwork.h"
#include "ui/GWCoordinates.h"
#include "ui/GWMainQueueBinding.h"

namespace gw {

// ---- line bar ----

GWLineProgressView::GWLineProgressView(QWidget* parent) : QWidget(parent) {
    const QColor green = QColor::fromRgbF(144 / 255.f, 215 / 255.f, 51 / 255.f);
    // Two equal stops make a flat fill until setColors supplies a real gradient.
    colors_ = {green, green};
    backgroundColor_ = QColor::fromRgbF(15 / 255.f, 16 / 255.f, 20 / 255.f);
    setHangImageName("flare");
    setVisible(false);
}

void GWLineProgressView::setColors(const QList<QColor>& c) {
    if (c == colors_) return;
    colors_ = c;
    update();
}

void GWLineProgressView::setHangImageName(const QString& name) { hangImageName_ = name; }

QImage GWLineProgressView::hangImage() const { return GWArtwork::imageNamed(hangImageName_, devicePixelRatioF()); }

double GWLineProgressView::clampedProgress() const {
    // NaN needs its own test because std::clamp hands it back unchanged. Otherwise 1.4 gives 1 and
    // -0.2 gives 0.
    return std::isnan(progress_) ? 0.0 : std::clamp(progress_, 0.0, 1.0);
}

void GWLineProgressView::startProgress() {
    if (continual_) {
        // A stop still pending means the sweep chain has not ended, so withdrawing the request is
        // enough to keep it going.
        if (shouldBeStopped_) shouldBeStopped_ = false;
        else forceHangAnimation();
        setVisible(true);
        return;
    }
    setVisible(true);
}

void GWLineProgressView::stopProgress() {
    if (continual_) {
        // The running sweep ends on its own; the bar stays hidden after it.
        shouldBeStopped_ = true;
        setVisible(false);
        return;
    }
    stopHangAnimation();
    setVisible(false);
}

void GWLineProgressView::setProgress(double p) {
    if (QThread::currentThread() != thread()) {  // views change on their own thread only
        // The guarded pointer turns the posted call into a no-op if the bar is destroyed before it
        // runs.
        QPointer<GWLineProgressView> self(this);
        postToGuiThread([self, p] {
            if (self) self->setProgress(p);
        });
        return;
    }
    if (continual_) {
        // A continual bar ignores the value passed in and counts as full, so its flare's box spans
        // the whole width when next computed.
        progress_ = 1.0;
        return;
    }
    // NaN never equals itself, so without the second test a repeated NaN would restart the flare's
    // wait on each call.
    if (p == progress_ || (std::isnan(p) && std::isnan(progress_))) return;
    progress_ = p;
    // A changed value halts the flare and restarts the 2 s wait, so the flare shows only once
    // progress has stalled that long.
    updateHangAnimationLayerAfterDelay(kHangDelayMs);
    update();
}

void GWLineProgressView::updateHangAnimationLayerAfterDelay(int delayMs) {
    // The flare crosses the filled part only; a progress outside 0..1 never sizes it.
    container_ = QRectF(0, 0, width() * clampedProgress(), height());
    // Also cancels a start still waiting under the "hang" key, so two sweeps are never scheduled
    // side by side.
    stopHangAnimation();
    if (delayMs != 0) performAfterDelay(this, delayMs, [this] { startHangAnimation(); }, "hang");
    else startHangAnimation();
}

void GWLineProgressView::stopHangAnimation() {
    if (hang_) {
        hang_->stop();
        hang_->deleteLater();
    }
    if (hangOpacityAnimation_) {
        hangOpacityAnimation_->stop();
        hangOpacityAnimation_->deleteLater();
    }
    cancelDelayedCalls(this, "hang");
    update();
}

void GWLineProgressView::startHangAnimation() {
    const double w = hangImage().deviceIndependentSize().width();
    hang_ = new QVariantAnimation(this);
    // The animated value is the flare's centre, so half its width is added at both ends to bring
    // it fully in and out: a flare 40 wide over a fill of 50 travels from -20 to 70.
    hang_->setStartValue(-w / 2);
    hang_->setEndValue(container_.x() + container_.width() + w / 2);
    hang_->setDuration(kSweepMs);
    // A single loop lets a continual bar look at the stop request after each sweep; otherwise the
    // sweep repeats until stopHangAnimation.
    hang_->setLoopCount(continual_ ? 1 : -1);
    hangX_ = -w / 2;
    connect(hang_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hangX_ = v.toDouble();
        update();
    });
    if (continual_)
        connect(hang_, &QAbstractAnimation::finished, this, [this] {
            // The request is used up here, so the next startProgress begins a new sweep.
            if (shouldBeStopped_) shouldBeStopped_ = false;
            else startHangAnimation();
        });
    hang_->start();
    hangOpacity_ = 1;
    if (animateOpacity_) {
        hangOpacityAnimation_ = new QVariantAnimation(this);
        // The pulse lasts as long as one sweep, so the flare is brightest halfway across. Its
        // handler asks for no repaint, since the sweep's handler already does.
        hangOpacityAnimation_->setStartValue(0.0);
        hangOpacityAnimation_->setKeyValueAt(0.5, 1.0);
        hangOpacityAnimation_->setEndValue(0.0);
        hangOpacityAnimation_->setDuration(2000);
        hangOpacityAnimation_->setLoopCount(-1);
        connect(hangOpacityAnimation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { hangOpacity_ = v.toDouble(); });
        hangOpacityAnimation_->start();
    }
}

void GWLineProgressView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The flare's box follows the fill at the new size: kept at its old size and centred, it
    // would sweep the middle of the bar instead of the filled part.
    container_ = QRectF(0, 0, width() * clampedProgress(), height());
}

void GWLineProgressView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF b = rect();
    if (onePixelHeight_) b.setHeight(1);
    p.setPen(Qt::NoPen);
    p.setBrush(backgroundColor_);
    p.drawRoundedRect(b, 2, 2);
    const double f = b.width() * clampedProgress();
    if (f <= 0) return;
    // The gradient spans the bar's width and ends at the fill's right edge.
    QLinearGradient g(f - b.width(), 0, f, 0);
    const qsizetype n = colors_.size();
    // A lone colour sits at 0, which avoids dividing by zero; three colours sit at 0, 0.5 and 1.
    for (qsizetype i = 0; i < n; ++i) g.setColorAt(n == 1 ? 0.0 : double(i) / double(n - 1), colors_[i]);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(b.x(), b.y(), f, b.height()), 2, 2);
    p.save();
    p.setClipPath(clip);
    p.fillRect(b, g);
    if (const QImage hang = isHangAnimating() ? hangImage() : QImage(); !hang.isNull()) {
        QPainterPath box;
        box.addRoundedRect(container_, 5, 5);
        p.setClipPath(box, Qt::IntersectClip);
        p.setOpacity(hangOpacity_);
        const QSizeF size = hang.deviceIndependentSize();
        p.drawImage(QPointF(hangX_ - size.width() / 2.0, container_.center().y() - size.height() / 2.0), hang);
    }
    p.restore();
}

// ---- stripes ----

void GWProgressAnimatedBackgroundLayer::paint(QPainter& p, double viewWidth) const {
    if (mask_.isEmpty()) return;
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(mask_, mask_.height() / 2, mask_.height() / 2);
    p.setClipPath(clip, Qt::IntersectClip);
    // The stripes' own frame: 33 high, centred on the view, 100 wider than it.
    const double top = mask_.center().y() - kHeight / 2;
    QPainterPath saw;
    saw.moveTo(ycoord::point({0, 0}, kHeight));
    // Enough teeth to cover the view even when slid left by the full 130: a view 300 wide gets 41
    // teeth, 533 points, which still reach 403.
    for (int i = 0; i <= int((viewWidth + 100 + kRepeat) / kTooth); ++i) {
        saw.lineTo(ycoord::point({kTooth * i, kHeight}, kHeight));
        saw.lineTo(ycoord::point({kTooth * i + kTooth, 0}, kHeight));
    }
    QLinearGradient g(0, 0, 0, kHeight);  // white at the top, black at the bottom
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, Qt::black);
    // The shift comes after the clip is set, so the rounded mask stays still while the stripes
    // slide beneath it.
    p.translate(x_, top);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(g), 1));
    p.drawPath(saw);
    p.restore();
}

// ---- segmented bar ----

void GWProgressView::initialize() {
    GWView::initialize();
    progressColor_ = Qt::white;
    // The period matches the 1/30 s step in updateLineBar; changing one alone alters the stripes'
    // speed.
    ticker_ = new GWTicker(1000.0 / 30.0, [this] {
        stripes_.updateLineBar();
        update();
    }, this);
}

void GWProgressView::setCurrentPart(unsigned k) {
    if (k == currentPart_) return;
    // Marked busy before the layout starts the fill, so a completion registered in between waits
    // for it.
    setIsUpdating(true);
    currentPart_ = k;
    setNeedsLayout();
}

void GWProgressView::setIsUpdating(bool on) {
    if (on == isUpdating_) return;
    // A request to clear the flag is refused while fills are still counted.
    isUpdating_ = on || animationCount_ != 0;
}

// Once started, any layout begins a new fill animation, even when the part is unchanged.
void GWProgressView::layoutView() {
    GWView::layoutView();
    const QRectF r = QRectF(QPointF(0, 0), layer().size).adjusted(1, 1, -1, -1);
    stripes_.layoutWithFrame(r);
    const unsigned n = partsCount_;
    const unsigned k = std::min(currentPart_, n);
    if (dropFillAnimation()) animationDone();  // a newer fill replaces the running one, done
    if (n == 0 || !progressStarted_) {
        fill_ = QRectF(r.x(), r.y(), 0, r.height());
        // Nothing moves, so nothing can be updating (a completion waiting would wait forever).
        setIsUpdating(false);
        update();
        return;
    }
    // The fill stops 0.6 of a part beyond the finished ones: width 200 with 5 parts and k = 2
    // gives round(2.6 * 40) = 104. At k = 5 the 224 is capped to 200.
    const double f = std::min(r.width(), std::round((k + 0.6) * (r.width() / n)));
    fillHidden_ = false;
    ++animationCount_;
    auto* anim = new QVariantAnimation(this);
    // Starts from the width now shown, so replacing a moving fill causes no jump back.
    anim->setStartValue(QRectF(r.x(), r.y(), fill_.width(), r.height()));
    anim->setEndValue(QRectF(r.x(), r.y(), f, r.height()));
    anim->setDuration(k == n ? 1000 : 3000);
    anim->setEasingCurve(easeInEaseOut());
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        fill_ = v.toRectF();
        update();
    });
    connect(anim, &QAbstractAnimation::finished, this, [this, anim] {
        // Let go first: the end completion may reuse the bar, which must not count it again.
        if (fillAnimation_ == anim) fillAnimation_ = nullptr;
        anim->deleteLater();
        animationDone();
    });
    fillAnimation_ = anim;
    anim->start();
}

// Leaves animationCount_ alone: the caller must settle it, through animationDone or by resetting
// it.
bool GWProgressView::dropFillAnimation() {
    if (!fillAnimation_) return false;
    // Disconnected before stopping, so the finished handler cannot count this fill a second time.
    fillAnimation_->disconnect(this);
    fillAnimation_->stop();
    fillAnimation_->deleteLater();
    fillAnimation_ = nullptr;
    return true;
}

void GWProgressView::animationDone() {
    // Must precede setIsUpdating(false), which has no effect while the count is above zero.
    --animationCount_;
    setIsUpdating(false);
    if (animationCount_ == 0 && completion_) {
        // Moved out before the call, so the completion runs once and may itself register another.
        auto done = std::move(completion_);
        completion_ = {};
        done();
    }
}

void GWProgressView::startAnimation() {
    if (ticker_) ticker_->start();
    QTimer::singleShot(0, this, [this] {
        progressStarted_ = true;
        layoutView();
    });
}

void GWProgressView::stopAnimation() {
    progressStarted_ = false;
    // A fill in motion plays on to its end, and the bar stays busy until then.
    setIsUpdating(false);
    if (ticker_) ticker_->stop();
}

void GWProgressView::prepareForReuse() {
    dropFillAnimation();  // a fill still moving is not counted: the count starts again
    fillHidden_ = true;
    progressStarted_ = false;
    setPartsCount(0);
    setCurrentPart(0);
    // Zeroed before the layout, whose not-started branch could not clear the busy flag otherwise.
    animationCount_ = 0;
    layoutView();
}

void GWProgressView::waitEndAnimationWithCompletion(std::function<void()> completion) {
    completion_ = std::move(completion);
    // Covers the case where no fill is moving and animationDone would never come; whichever path
    // runs first empties completion_.
    performAfterDelay(this, 100, [this] {
        if (!isUpdating_ && completion_) {
            auto done = std::move(completion_);
            completion_ = {};
            done();
        }
    }, "waitEnd");
}

void GWProgressView::paintContents(QPainter& p) {
    stripes_.paint(p, layer().size.width());
    if (fillHidden_ || fill_.width() <= 0) return;
    p.setPen(Qt::NoPen);
    p.setBrush(progressColor_);
    p.drawRoundedRect(fill_, fill_.height() / 2, fill_.height() / 2);
}

// ---- five-frame loop ----

GWHorizontalProgressView::GWHorizontalProgressView(QWidget* parent) : QWidget(parent) {
    auto* ticker = new GWTicker(100, [this] {
        // Cycles 0 to 4 at 100 ms a frame, half a second a loop; painting adds 1 to form the image
        // names 01 to 05.
        frame_ = (frame_ + 1) % 5;
        update();
    }, this);
    ticker->start();
}

void GWHorizontalProgressView::paintEvent(QPaintEvent*) {
    // Taken at each frame: the window may have moved to a screen of another ratio.
    const QImage img =
        GWArtwork::imageNamed(QStringLiteral("horizontal_progress_view_0%1").arg(frame_ + 1), devicePixelRatioF());
    const QSizeF size = img.deviceIndependentSize();
    QPainter p(this);
    p.drawImage(QPointF(std::round((width() - size.width()) / 2.0), std::round((height() - size.height()) / 2.0)), img);
}

}  // namespace gw
