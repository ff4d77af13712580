#pragma once
// The one animation infrastructure of the program. Everything that moves runs on Qt's
// animation clock: springs, basic (timed) animations, repeating ticks and delayed calls.
// Tests install GWTestAnimationDriver, so time advances only when a test says so.
#include <QAbstractAnimation>
#include <QAnimationDriver>
#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

namespace gw {

// Stiffness and damping (unit mass) of a spring given the engine's speed and bounciness
// (the public bouncy-spring conversion: speed sets the tension, bounciness how far the
// friction falls below the no-bounce friction of that tension).
struct GWSpringConstants {
    double tension = 0;   // stiffness k, 1/s^2
    double friction = 0;  // damping c, 1/s
};
GWSpringConstants springConstants(double bounciness, double speed);

// The exact motion of x'' + c x' + k x = 0 from displacement x0 and velocity v0.
struct GWSpringMotion {
    double k = 0, c = 0;
    double position(double x0, double v0, double t) const;
    double velocity(double x0, double v0, double t) const;
};

// A spring from one vector of values to another; duration is open, the animation stops
// when every component is within restThreshold of its target and slower than
// restThreshold per second. The values follow the closed-form solution, not a step
// integration, so the tick rate never changes where the spring is at a given time.
class GWSpringAnimation : public QAbstractAnimation {
    Q_OBJECT
public:
    using Values = std::vector<double>;
    using Apply = std::function<void(const Values&)>;

    GWSpringAnimation(Values from, Values to, double bounciness, double speed, Apply apply,
                      QObject* parent = nullptr);

    int duration() const override { return -1; }
    const Values& from() const { return from_; }
    const Values& to() const { return to_; }
    double bounciness() const { return bounciness_; }
    double speed() const { return speed_; }
    const GWSpringConstants& constants() const { return constants_; }
    void setRestThreshold(double t) { restThreshold_ = t; }
    // The values at t seconds after the start.
    Values valuesAt(double seconds) const;
    // Called once when the animation stops: finished = it came to rest.
    std::function<void(bool finished)> completion;

protected:
    void updateCurrentTime(int msecs) override;
    void updateState(State newState, State oldState) override;

private:
    Values from_, to_;
    double bounciness_, speed_;
    GWSpringConstants constants_;
    GWSpringMotion motion_;
    Apply apply_;
    double restThreshold_ = 0.01;
    bool finished_ = false;
    bool completed_ = false;
};

// The platform's ease-in-ease-out timing curve (control points (0.42, 0) and (0.58, 1)).
QEasingCurve easeInEaseOut();

// A plain wait of a fixed length on the animation clock. (Qt's own pause animations fall
// back to a wall-clock timer when nothing else runs, which a stepped clock never drives.)
class GWDelay : public QAbstractAnimation {
    Q_OBJECT
public:
    explicit GWDelay(int ms, QObject* parent = nullptr) : QAbstractAnimation(parent), ms_(std::max(1, ms)) {}
    int duration() const override { return ms_; }

protected:
    void updateCurrentTime(int) override {}

private:
    int ms_;
};

// Calls fn once after delayMs on the animation clock (a negative or zero delay: at the next
// tick). The call is dropped when owner goes away or when cancelDelayedCalls(owner) runs first.
// A tag names a kind of call, so one kind can be cancelled alone.
void performAfterDelay(QObject* owner, int delayMs, std::function<void()> fn, const QString& tag = {});
// Cancels the owner's calls of that tag, or all of them for an empty tag.
void cancelDelayedCalls(QObject* owner, const QString& tag = {});
bool hasDelayedCalls(QObject* owner, const QString& tag = {});

// A repeating tick on the animation clock: fn runs once per interval passed (several
// times after a long step). Stops when stop() is called or its parent goes away.
class GWTicker : public QAbstractAnimation {
    Q_OBJECT
public:
    GWTicker(double intervalMs, std::function<void()> fn, QObject* parent);
    int duration() const override { return -1; }
    double interval() const { return interval_; }

protected:
    void updateCurrentTime(int msecs) override;
    void updateState(State newState, State) override {
        if (newState == Stopped) fired_ = 0;
    }

private:
    double interval_;
    int fired_ = 0;
    std::function<void()> fn_;
};

// The animation clock of tests: time moves only through advance().
class GWTestAnimationDriver : public QAnimationDriver {
    Q_OBJECT
public:
    explicit GWTestAnimationDriver(QObject* parent = nullptr);
    ~GWTestAnimationDriver() override;
    // Moves the clock by ms in frames of at most frameMs, delivering queued events before
    // every frame so that animations started in between join it.
    void advance(qint64 ms, qint64 frameMs = 16);
    // Time since the animation system last started the driver (what Qt asks for).
    qint64 elapsed() const override { return clock_ - startedAt_; }
    // Time since the driver was made.
    qint64 clock() const { return clock_; }
    // The driver of the running test program, or null.
    static GWTestAnimationDriver* current();

protected:
    void start() override;

private:
    qint64 clock_ = 0;
    qint64 startedAt_ = 0;
    // Keeps the driver running between animations: a stopped driver lets Qt measure the gap
    // with the wall clock, which would leak real time into the stepped one.
    QPointer<QAbstractAnimation> keepAlive_;
};

}  // namespace gw
