// Springs: the motion against a step-integrated reference, the parameter conversion, and the
// named spring operations on views, all on the stepped clock.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/GWSpringParams.h"
#include "ui/GWView.h"
#include "ui_test_support.h"

using namespace gw;
using gw::uitest::advance;
using gw::uitest::advanceUntil;

namespace {

// Slow reference: x'' = -k x - c x' integrated with classical Runge-Kutta at a tiny step.
double rk4Position(double k, double c, double x0, double v0, double t) {
    // Steps are about 1e-5 s long, so t = 0.7 takes some 70,000 of them. The minimum of one step
    // covers t = 0, where h becomes 0 and the start position comes back unchanged instead of a
    // division by zero.
    const int steps = std::max(1, int(t / 1e-5));
    const double h = t / steps;
    double x = x0, v = v0;
    // The mass is 1, so the force is the acceleration. Positions are displacements from the
    // target, which sits at 0.
    auto acc = [&](double xx, double vv) { return -k * xx - c * vv; };
    for (int i = 0; i < steps; ++i) {
        const double k1x = v, k1v = acc(x, v);
        const double k2x = v + 0.5 * h * k1v, k2v = acc(x + 0.5 * h * k1x, v + 0.5 * h * k1v);
        const double k3x = v + 0.5 * h * k2v, k3v = acc(x + 0.5 * h * k2x, v + 0.5 * h * k2v);
        const double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
        x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return x;
}

// For unit mass, 1 is critical damping, less bounces and more creeps. Tension 300 with friction 20
// gives 20 / (2 x 17.32), about 0.58; tension 400 with friction 40 gives exactly 1.
double dampingRatio(const GWSpringConstants& k) { return k.friction / (2 * std::sqrt(k.tension)); }

// The largest overshoot, as a fraction of the travel, of a spring released from rest.
double maxOvershoot(double bounciness, double speed) {
    // Samples three seconds of motion at 1 ms. `worst` starts at 0, so a spring that never crosses
    // its target reports 0, and since the travel is 1 the result can be read directly as a
    // fraction.
    const GWSpringConstants k = springConstants(bounciness, speed);
    GWSpringMotion m{k.tension, k.friction};
    double worst = 0;
    for (double t = 0; t < 3; t += 0.001) worst = std::max(worst, -m.position(1.0, 0, t));
    return worst;  // from displacement 1 towards 0, overshoot is a negative displacement
}

}  // namespace

TEST(SpringMotion, ClosedFormMatchesStepIntegrationInEveryDampingRegime) {
    // The closed form needs a different formula below, at and above critical damping, hence a case
    // for each: the ratios are about 0.58, 1 and 2.5. The last case, 45 / (2 sqrt(512)), is about
    // 0.994, just under critical, where the underdamped formula divides by a small frequency.
    struct Case {
        double k, c, x0, v0;
    } cases[] = {
        {300, 20, 10, 0},    // underdamped
        {400, 40, -5, 3},    // critically damped (c = 2 sqrt(k))
        {100, 50, 1, -20},   // overdamped
        {512, 45, 100, 0},   // the no-overshoot spring of speed 20, bounciness 0
    };
    for (const Case& c : cases) {
        GWSpringMotion m{c.k, c.c};
        for (double t : {0.0, 0.016, 0.05, 0.2, 0.7}) {
            EXPECT_NEAR(m.position(c.x0, c.v0, t), rk4Position(c.k, c.c, c.x0, c.v0, t), 1e-7)
                << "k=" << c.k << " c=" << c.c << " t=" << t;
            // The velocity is the derivative of the position.
            if (t > 0) {
                // A central difference needs a sample on either side of t, which is why t = 0 is
                // left out here and its velocity is compared with v0 after the loop. The tolerance
                // grows with the speed, as the rounding error of the difference does, but never
                // drops below 1e-4.
                const double dt = 1e-6;
                const double numeric = (m.position(c.x0, c.v0, t + dt) - m.position(c.x0, c.v0, t - dt)) / (2 * dt);
                EXPECT_NEAR(m.velocity(c.x0, c.v0, t), numeric, 1e-4 * std::max(1.0, std::abs(numeric)));
            }
        }
        EXPECT_DOUBLE_EQ(m.position(c.x0, c.v0, 0), c.x0);
        EXPECT_NEAR(m.velocity(c.x0, c.v0, 0), c.v0, 1e-9);
    }
}

TEST(SpringMotion, BouncinessZeroDoesNotBounceAndBouncinessLowersDamping) {
    // Without bounciness the friction is the no-bounce friction of the tension.
    for (double speed : {5.0, 10.0, 20.0, 25.0}) EXPECT_LT(maxOvershoot(0, speed), 0.005) << speed;
    // Starts far above critical damping, so that the first ratio has something to be less than.
    // After that each ratio must be strictly lower than the one before it.
    double previous = 10;
    for (double b : {0.0, 5.0, 10.0, 15.0, 20.0}) {
        const double zeta = dampingRatio(springConstants(b, 10));
        EXPECT_LT(zeta, previous);
        previous = zeta;
    }
    // Faster springs are stiffer.
    EXPECT_GT(springConstants(10, 20).tension, springConstants(10, 10).tension);
}

TEST(SpringMotion, Speed20Bounciness0StaysWithinHalfAPercentAndDefaultsOvershoot) {
    EXPECT_LT(maxOvershoot(0, 20), 0.005);
    // The counterpart of the check above: the default values have to bounce visibly, by more than
    // 2% of the travel.
    EXPECT_GT(maxOvershoot(10, 10), 0.02);
}

TEST(SpringParams, SizeScaleTargetRoundsEachSideHalfAwayFromZero) {
    auto p = GWSpringSizeScaleParams::paramsWithScale(1.1, 10, 10);
    p.originalSize = {101, 45};
    EXPECT_EQ(p.targetSize(), (Size{111, 50}));  // 111.1 -> 111, 49.5 -> 50
    // The target is worked out from scale and original size at each call, so changing the scale
    // afterwards is enough: 2 x 101 = 202 and 2 x 45 = 90. Default parameters have no original
    // size yet and therefore give a zero target.
    p.scale = 2;
    EXPECT_EQ(p.targetSize(), (Size{202, 90}));
    const auto d = GWSpringSizeScaleParams::defaultParams();
    EXPECT_EQ(d.scale, 1.1);
    EXPECT_EQ(d.speed, 10);
    EXPECT_EQ(d.bounciness, 10);
    EXPECT_FALSE(d.anchor);
    EXPECT_EQ(d.targetSize(), (Size{0, 0}));
}

TEST(SpringParams, CopiesAreIndependentAndResetOnlyTouchesTheCopy) {
    auto source = GWSpringSizeScaleParams::paramsWithScale(1.2, 15, 7);
    source.anchor = Point{0, 1};
    source.originalSize = {80, 30};
    GWSpringSizeScaleParams copy = source;
    // The reset replaces speed and bounciness by 20 and 0, the no-bounce spring, and leaves the
    // anchor and the original size alone. The source must keep 15 and 7, which fails if the two
    // objects share state.
    copy.resetSpringEffect();
    copy.scale = 3;
    EXPECT_EQ(copy.speed, 20);
    EXPECT_EQ(copy.bounciness, 0);
    EXPECT_EQ(source.speed, 15);
    EXPECT_EQ(source.bounciness, 7);
    EXPECT_EQ(source.scale, 1.2);
    EXPECT_EQ(copy.anchor, source.anchor);
    EXPECT_EQ(copy.originalSize, source.originalSize);
    EXPECT_EQ(GWSpringParams::defaultParams().speed, 10);
    EXPECT_EQ(GWSpringFrameParams::defaultParams().frame, Rect{});
}

namespace {
// The view's frame is (100, 100, 100, 40) in Qt's coordinates inside a 300-high window. Positions
// and frames passed to the springs are y-up, so a test converts with y = 300 - y, and for a frame
// also subtracts its height.
struct SpringViewTest : ::testing::Test {
    QWidget* window = nullptr;
    GWView* view = nullptr;
    void SetUp() override {
        window = gw::uitest::makeWindow(400, 300);
        view = GWBasicView::create<GWView>(window);
        view->setGeometry(100, 100, 100, 40);
        view->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override { delete window; }
};
}  // namespace

TEST_F(SpringViewTest, SizeSpringFollowsTheClosedFormAtEachSteppedTimeAndEndsAtTheTarget) {
    auto params = GWSpringSizeParams(10, 10);
    params.targetSize = {160, 64};
    int completions = 0;
    bool finished = false;
    view->animateSpringSizeWithParams(params, [&](bool f) {
        ++completions;
        finished = f;
    });
    GWSpringAnimation* spring = view->springAnimationForKey("size");
    ASSERT_NE(spring, nullptr);
    const GWSpringConstants k = springConstants(10, 10);
    // Twelve frames of 16 ms, 192 ms in all. The expected size is computed at the spring's own
    // time, which keeps the curve check apart from the clock check after the loop.
    for (int frame = 0; frame < 12; ++frame) {
        advance(16);
        if (!spring || spring->state() != QAbstractAnimation::Running) break;
        const double t = spring->currentTime() / 1000.0;
        // The reference works with the displacement from the target, so the start is 100 - 160 =
        // -60 and the target is added back: 160 - 60 = 100 at t = 0. The height runs from 64 - 24
        // = 40 in the same way.
        EXPECT_NEAR(view->layer().size.width(), 160 + rk4Position(k.tension, k.friction, 100 - 160, 0, t), 1e-6);
        EXPECT_NEAR(view->layer().size.height(), 64 + rk4Position(k.tension, k.friction, 40 - 64, 0, t), 1e-6);
    }
    // The time the spring believes is the time the test advanced.
    ASSERT_TRUE(spring);
    EXPECT_NEAR(spring->currentTime(), 12 * 16, 20);
    ASSERT_TRUE(advanceUntil([&] { return completions > 0; }));
    EXPECT_TRUE(finished);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(view->layer().size, QSizeF(160, 64));
    EXPECT_FALSE(view->animationKeys().contains("size"));
    // Centred anchor (none given): the frame grew about its centre.
    EXPECT_EQ(view->layerFrame().center(), QPointF(150, 120));
    advance(100);
    EXPECT_EQ(completions, 1);
}

TEST_F(SpringViewTest, ASecondPositionSpringReplacesTheFirstFromWhereItIs) {
    // Starts as true so that only a callback reporting an interrupted spring can turn it false.
    bool firstFinished = true;
    int firstCalls = 0;
    view->animateSpringPositionWithParams(GWSpringPositionParams::paramsWithPosition({300, 200}, 10, 10),
                                          [&](bool f) {
                                              ++firstCalls;
                                              firstFinished = f;
                                          });
    advance(48);
    const QPointF midway = view->layer().position;
    EXPECT_NE(midway, QPointF(100, 140));
    // Both springs use the key "position", so the second one ends the first at once: its
    // completion has already run with false when this call returns. The new spring starts from the
    // midway point, otherwise the view would jump.
    view->animateSpringPositionWithParams(GWSpringPositionParams::paramsWithPosition({0, 0}, 10, 10));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_FALSE(firstFinished);
    GWSpringAnimation* second = view->springAnimationForKey("position");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->from(), (std::vector<double>{midway.x(), midway.y()}));
    ASSERT_TRUE(advanceUntil([&] { return view->animationKeys().isEmpty(); }));
    // (0, 0) in the y-up superview is its lower-left corner.
    EXPECT_EQ(view->layer().position, QPointF(0, 300));
}

TEST_F(SpringViewTest, SizeScaleSpringsGetTheirOwnKeysAndRemovingOneLeavesTheOther) {
    auto p = GWSpringSizeScaleParams::paramsWithScale(1.5, 10, 10);
    p.originalSize = {100, 40};
    // Each call makes a key of its own under a common prefix, so springs on the same size can run
    // side by side. Callers have to keep the returned key, as it is the handle for removing
    // exactly one of them.
    const QString a = view->animateSpringScaleWithParams(p);
    const QString b = view->animateSpringSizeScaleWithParams(p);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith("size_scale_"));
    EXPECT_TRUE(b.startsWith("size_scale_"));
    view->removeSpringAnimationForKey(a);
    EXPECT_EQ(view->animationKeys(), QStringList{b});
    ASSERT_TRUE(advanceUntil([&] { return view->animationKeys().isEmpty(); }));
    EXPECT_EQ(view->layer().size, QSizeF(150, 60));
}

TEST_F(SpringViewTest, FrameSpringCompletesOnceAfterBothPartsWithItsFrame) {
    int calls = 0;
    Rect reported;
    // y-up: origin (20, 30) of a 80 x 20 frame in a 300-high window is Qt's (20, 250).
    view->animateSpringFrameWithParams(GWSpringFrameParams::paramsWithFrame(makeRect(20, 30, 80, 20), 10, 10),
                                       [&](bool finished, Rect frame) {
                                           ++calls;
                                           reported = frame;
                                           EXPECT_TRUE(finished);
                                       });
    // A frame spring is two animations, one for the position and one for the size. The completion
    // has to wait for whichever ends last and must run once, not once per part.
    EXPECT_EQ(view->animationKeys().size(), 2);
    ASSERT_TRUE(advanceUntil([&] { return calls > 0; }));
    advance(100);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reported, makeRect(20, 30, 80, 20));
    // Qt's top is the window height minus the y-up origin minus the frame height: 300 - 30 - 20 =
    // 250.
    EXPECT_EQ(view->layerFrame(), QRectF(20, 250, 80, 20));
    EXPECT_EQ(view->geometry(), QRect(20, 250, 80, 20));
}

TEST_F(SpringViewTest, ProportionalCornersFollowTheSmallerSide) {
    auto p = GWSpringSizeScaleParams::paramsWithScale(1.1, 10, 10);
    p.originalSize = {100, 40};  // target (110, 44)
    view->animateProportionallyCornersWithSizeScale(p);
    EXPECT_TRUE(view->animationKeys().isEmpty());  // radius 0: nothing
    view->setCornerRadius(20);
    view->layoutIfNeeded();
    view->animateProportionallyCornersWithSizeScale(p);
    GWSpringAnimation* corners = view->springAnimationForKey("corners_sync");
    ASSERT_NE(corners, nullptr);
    // The radius scales with the smaller side, which goes from 40 to 44: 20 x 44 / 40 = 22, still
    // half the height.
    EXPECT_EQ(corners->to(), std::vector<double>{22});
    ASSERT_TRUE(advanceUntil([&] { return view->animationKeys().isEmpty(); }));
    EXPECT_EQ(view->layer().cornerRadius, 22);
}

TEST_F(SpringViewTest, AnchorMovesWithoutMovingTheFrame) {
    view->centerAnchorPoint();
    const QRectF before = view->layerFrame();
    const QPointF centred = view->layer().position;
    // Already centred: a scale spring with no anchor leaves anchor and position alone.
    view->animateSpringScaleWithParams(GWSpringScaleParams::paramsWithScale(1.0, 10, 10));
    EXPECT_EQ(view->layer().position, centred);
    // y-up (0, 0) is the lower-left corner; the frame stays where it is at the switch.
    auto grow = GWSpringSizeScaleParams::paramsWithScale(2, 20, 0);
    // The y axis is flipped for the layer, so y-up (0, 0) becomes the layer anchor (0, 1).
    // Changing the anchor alone would shift the frame, so the position has to change with it. From
    // frame (100, 100, 100, 40) the left edge 100 and the bottom 140 stay fixed while the size
    // doubles, which puts the top at 60.
    grow.anchor = Point{0, 0};
    grow.originalSize = {100, 40};
    view->animateSpringScaleWithParams(grow);
    EXPECT_EQ(view->layerFrame(), before);
    EXPECT_EQ(view->layer().anchor, QPointF(0, 1));
    ASSERT_TRUE(advanceUntil([&] { return view->animationKeys().isEmpty(); }));
    const QRectF after = view->layerFrame();
    EXPECT_EQ(after.left(), before.left());
    EXPECT_EQ(after.bottom(), before.bottom());
    EXPECT_EQ(after.size(), QSizeF(200, 80));
}

TEST_F(SpringViewTest, BasicPositionAnimationRunsAStandardDurationForNonPositiveDurations) {
    // Zero and negative durations fall back to a standard one that is still running after 290 ms
    // and over by 320 ms. In the second round the view is already at (50, 250), and the animation
    // must run its time all the same.
    for (double duration : {0.0, -1.0}) {
        view->animatePosition({50, 50}, duration);
        advance(290);
        EXPECT_EQ(view->basicAnimationKeys().size(), 1) << duration;
        advance(30);
        EXPECT_TRUE(view->basicAnimationKeys().isEmpty()) << duration;
        EXPECT_EQ(view->layer().position, QPointF(50, 250));
    }
}

TEST(FindFirstChild, SearchesDepthFirstInSubviewOrder) {
    // Without Q_OBJECT this class has no meta-object of its own, so the search has to recognise it
    // by its C++ type.
    struct Marked : QWidget {
        using QWidget::QWidget;
    };
    QWidget root;
    // The tree is root with the children A and B, and A1 below A. A breadth-first search would
    // meet B first, whereas depth-first goes down into A and finds A1.
    auto* a = new QWidget(&root);
    auto* a1 = new Marked(a);
    new Marked(&root);  // B, after A
    EXPECT_EQ(findFirstChildWithType<Marked>(&root), a1);
    QWidget empty;
    EXPECT_EQ(findFirstChildWithType<Marked>(&empty), nullptr);
}
