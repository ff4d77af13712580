/*
 * Turns elapsed animation time into spring positions, repeated ticks and delayed calls. A spring's
 * bounciness and speed become stiffness and damping once, and each tick then evaluates the
 * closed-form motion until every component rests. Delayed calls are separate wait animations
 * listed by owner in one shared map, and they leave it when they fire, are cancelled or lose their
 * owner. The test driver takes the place of Qt's clock and moves it in frames, delivering queued
 * events around each one.
 */
#include "ui/GWAnimation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointF>

#include <cmath>
#include <map>

namespace gw {

namespace {
double normalize(double v, double start, double end) { return (v - start) / (end - start); }
double projectNormal(double n, double start, double end) { return start + n * (end - start); }
// Moves fast at first and flattens towards the end: t = 0.5 is already 75% of the way.
double quadraticOut(double t, double start, double end) { return start + (2 * t - t * t) * (end - start); }
// The friction at which a spring of the given (design-tool) tension just does not bounce.
double noBounceFriction(double tension) {
    // Three cubic fits, one for each range of tension. A tension of 10 uses the first: 0.7 - 3.1 +
    // 6.4 + 1.28 = 5.28.
    const double x = tension;
    if (x <= 18) return 0.0007 * x * x * x - 0.031 * x * x + 0.64 * x + 1.28;
    if (x <= 44) return 0.000044 * x * x * x - 0.006 * x * x + 0.36 * x + 2.0;
    return 0.00000045 * x * x * x - 0.000332 * x * x + 0.1078 * x + 5.84;
}
}  // namespace

GWSpringConstants springConstants(double bounciness, double speed) {
    // Bounciness 17 gives b = 0.4, and speed 17 gives s = 0.5 and a design tension of 100.25. The
    // friction then lies 64% of the way from the no-bounce value down to 0.01, and the final
    // tension is 448.305.
    const double b = projectNormal(normalize(bounciness / 1.7, 0, 20), 0, 0.8);
    const double s = normalize(speed / 1.7, 0, 20);
    const double designTension = projectNormal(s, 0.5, 200);
    const double designFriction = quadraticOut(b, noBounceFriction(designTension), 0.01);
    GWSpringConstants k;
    // Speed 0 still gives 87.21, so only a negative speed meets the floor. It keeps sqrt(k) above
    // zero for the divisions in GWSpringMotion.
    k.tension = std::max(1e-6, (designTension - 30) * 3.62 + 194);
    k.friction = std::max(0.0, (designFriction - 8) * 3 + 25);
    return k;
}

// The damping ratio zeta picks the formula: below 1 the spring oscillates, at 1 it returns fastest
// without overshoot from rest, above 1 it creeps back. With k = 100, c = 10 gives zeta 0.5 and c =
// 20 gives exactly 1. Needs k above zero.
double GWSpringMotion::position(double x0, double v0, double t) const {
    const double w0 = std::sqrt(k);
    const double zeta = c / (2 * w0);
    if (zeta < 1 - 1e-9) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        return std::exp(-zeta * w0 * t) * (x0 * std::cos(wd * t) + (v0 + zeta * w0 * x0) / wd * std::sin(wd * t));
    }
    // The narrow band around 1 has its own formula because wd and r1 - r2 go to zero there, and
    // the other two divide by them.
    if (zeta <= 1 + 1e-9) return (x0 + (v0 + w0 * x0) * t) * std::exp(-w0 * t);
    const double root = w0 * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * w0 + root, r2 = -zeta * w0 - root;
    const double a = (v0 - r2 * x0) / (r1 - r2);
    return a * std::exp(r1 * t) + (x0 - a) * std::exp(r2 * t);
}

// The time derivative of position(), case by case, giving v0 at t = 0. A change to a formula or a
// limit in one must be made in the other.
double GWSpringMotion::velocity(double x0, double v0, double t) const {
    const double w0 = std::sqrt(k);
    const double zeta = c / (2 * w0);
    if (zeta < 1 - 1e-9) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double a = x0, b = (v0 + zeta * w0 * x0) / wd;
        const double e = std::exp(-zeta * w0 * t);
        return e * ((-zeta * w0) * (a * std::cos(wd * t) + b * std::sin(wd * t)) +
                    (-a * wd * std::sin(wd * t) + b * wd * std::cos(wd * t)));
    }
    if (zeta <= 1 + 1e-9) {
        const double b = v0 + w0 * x0;
        return (b - w0 * (x0 + b * t)) * std::exp(-w0 * t);
    }
    const double root = w0 * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * w0 + root, r2 = -zeta * w0 - root;
    const double a = (v0 - r2 * x0) / (r1 - r2);
    return a * r1 * std::exp(r1 * t) + (x0 - a) * r2 * std::exp(r2 * t);
}

GWSpringAnimation::GWSpringAnimation(Values from, Values to, double bounciness, double speed, Apply apply,
                                     QObject* parent)
    : QAbstractAnimation(parent), from_(std::move(from)), to_(std::move(to)), bounciness_(bounciness),
      speed_(speed), constants_(springConstants(bounciness, speed)), apply_(std::move(apply)) {
    motion_.k = constants_.tension;
    motion_.c = constants_.friction;
    // Both vectors must have the same length for the loops below: missing start values become 0,
    // extra ones are dropped.
    from_.resize(to_.size());
}

GWSpringAnimation::Values GWSpringAnimation::valuesAt(double t) const {
    Values v(to_.size());
    // The spring moves the distance to the target, not the value itself: from 0 to 100 it starts
    // at -100 and decays to 0.
    for (size_t i = 0; i < to_.size(); ++i) v[i] = to_[i] + motion_.position(from_[i] - to_[i], 0, t);
    return v;
}

void GWSpringAnimation::updateCurrentTime(int msecs) {
    const double t = msecs / 1000.0;
    // Never ends inside start(): a caller may still be wiring it up.
    bool atRest = msecs > 0;
    for (size_t i = 0; i < to_.size() && atRest; ++i) {
        const double x0 = from_[i] - to_[i];
        // Speed is tested as well as distance, since a bouncing spring passes through its target
        // at full swing.
        atRest = std::abs(motion_.position(x0, 0, t)) < restThreshold_ &&
                 std::abs(motion_.velocity(x0, 0, t)) < restThreshold_;
    }
    if (atRest) {
        // The exact target is applied first, so no remainder below the threshold is left.
        // finished_ must be set before stop(), which runs updateState() and with it the
        // completion.
        if (apply_) apply_(to_);
        finished_ = true;
        stop();
        return;
    }
    if (apply_) apply_(valuesAt(t));
}

void GWSpringAnimation::updateState(State newState, State) {
    if (newState != Stopped || completed_) return;
    completed_ = true;
    if (completion) {
        // Moved out before the call, so the callback may assign completion without destroying the
        // function that is running.
        auto done = std::move(completion);
        done(finished_);
    }
}

QEasingCurve easeInEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

namespace {
std::multimap<const QObject*, QPointer<QAbstractAnimation>>& delayedCalls() {
    static std::multimap<const QObject*, QPointer<QAbstractAnimation>> calls;
    return calls;
}
void forget(const QObject* owner, QAbstractAnimation* call) {
    auto& calls = delayedCalls();
    for (auto [it, end] = calls.equal_range(owner); it != end;) {
        // Entries whose animation is already gone are swept out along the way.
        if (!it->second || it->second == call) it = calls.erase(it);
        else ++it;
    }
}
}  // namespace

void performAfterDelay(QObject* owner, int delayMs, std::function<void()> fn, const QString& tag) {
    if (!owner) return;
    // The wait has no parent: it is deleted when it fires, when it is cancelled or when its owner
    // is destroyed.
    auto* pause = new GWDelay(delayMs);
    pause->setObjectName(tag);
    QPointer<QObject> weakOwner(owner);
    delayedCalls().emplace(owner, pause);
    QObject::connect(pause, &QAbstractAnimation::finished, pause, [pause, weakOwner, owner, fn = std::move(fn)] {
        // Taken off the list before fn runs, so that fn sees no pending call of its own and can
        // schedule the same tag again.
        forget(owner, pause);
        pause->deleteLater();
        if (weakOwner) fn();
    });
    // By now the owner is being destroyed, so its pointer serves only as the map's key.
    QObject::connect(owner, &QObject::destroyed, pause, [pause, owner] {
        forget(owner, pause);
        pause->stop();
        pause->deleteLater();
    });
    pause->start();
}

void cancelDelayedCalls(QObject* owner, const QString& tag) {
    auto& calls = delayedCalls();
    std::vector<QPointer<QAbstractAnimation>> doomed;
    for (auto [it, end] = calls.equal_range(owner); it != end;) {
        if (!it->second || tag.isEmpty() || it->second->objectName() == tag) {
            // Collected first and stopped after the loop, so that nothing set off by a stop can
            // disturb the iteration.
            doomed.push_back(it->second);
            it = calls.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& call : doomed)
        if (call) {
            call->stop();
            call->deleteLater();
        }
}

bool hasDelayedCalls(QObject* owner, const QString& tag) {
    for (auto [it, end] = delayedCalls().equal_range(owner); it != end; ++it)
        if (it->second && it->second->state() == QAbstractAnimation::Running &&
            (tag.isEmpty() || it->second->objectName() == tag))
            return true;
    return false;
}

GWTicker::GWTicker(double intervalMs, std::function<void()> fn, QObject* parent)
    : QAbstractAnimation(parent), interval_(std::max(1.0, intervalMs)), fn_(std::move(fn)) {}

void GWTicker::updateCurrentTime(int msecs) {
    // Counts from the start, not from the last frame, so no remainder is lost: with an interval of
    // 10, a jump from 15 to 45 ms makes 4 due with 1 fired, and fn runs three times. The small
    // term keeps a quotient just under a whole number from losing a tick.
    const int due = int(msecs / interval_ + 1e-9);
    // The state is checked each time because fn may stop the ticker. That resets fired_ to 0, and
    // the loop would otherwise start over.
    while (fired_ < due && state() == Running) {
        ++fired_;
        fn_();
    }
}

namespace {
GWTestAnimationDriver* sTestDriver = nullptr;
}

namespace {
class GWKeepAlive : public QAbstractAnimation {
public:
    using QAbstractAnimation::QAbstractAnimation;
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override {}
};
}  // namespace

GWTestAnimationDriver::GWTestAnimationDriver(QObject* parent) : QAnimationDriver(parent) {
    sTestDriver = this;
    install();
    keepAlive_ = new GWKeepAlive;
    keepAlive_->start(QAbstractAnimation::DeleteWhenStopped);
    QCoreApplication::processEvents();
}

GWTestAnimationDriver::~GWTestAnimationDriver() {
    if (keepAlive_) keepAlive_->stop();
    uninstall();
    if (sTestDriver == this) sTestDriver = nullptr;
}

GWTestAnimationDriver* GWTestAnimationDriver::current() { return sTestDriver; }

void GWTestAnimationDriver::start() {
    // elapsed() restarts from 0 with each start, while clock() keeps running.
    startedAt_ = clock_;
    QAnimationDriver::start();
}

void GWTestAnimationDriver::advance(qint64 ms, qint64 frameMs) {
    QCoreApplication::processEvents();
    while (ms > 0) {
        // 40 ms in frames of 16 go as 16, 16 and 8. A frame length of 0 counts as 1, so the loop
        // ends.
        const qint64 step = std::min(ms, std::max<qint64>(1, frameMs));
        clock_ += step;
        ms -= step;
        QAnimationDriver::advance();
        QCoreApplication::processEvents();
        // processEvents() alone can leave deleteLater() objects waiting when no event loop is
        // running, so they are deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace gw
