// The curtain reveal and the fade switch, on the stepped animation clock: where the line,
// the compare area and the labels stand while the spring runs and after it rests or is
// cancelled; alphas of fading views at stepped times; dropped and cancelled switches.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEasingCurve>

#include <cmath>

#include "compare_screen.h"
#include "screens/compare/GWExportSingleImageAnimator.h"
#include "ui/GWAnimation.h"

using namespace gw;
using namespace gw::comparetest;

namespace {

double labelsGapCentre(const Screen& s) {
    settle();
    const QWidget* right = s.vc->rightLabelContainer();
    return right->mapTo(s.vc, QPoint(0, 0)).x() - s.vc->labelsDistanceConstraint()->constant() * 0.5;
}

}  // namespace

TEST(CurtainAnimator, ParkedThenSpringsInToOneThirdDraggingTheCompareAreaAndLabels) {
    for (int width : {864, 800}) {
        Screen s(width);
        GWExportSingleImageAnimator animator(s.vc);
        EXPECT_DOUBLE_EQ(animator.defaultDuration(), 0.75);
        animator.hideCurtainAndDisableConstraints();
        settle();
        EXPECT_GE(s.vc->splitLineContainer()->x(), width);
        EXPECT_EQ(s.vc->compareViewContainer()->width(), 0);
        EXPECT_FALSE(s.vc->splitLineLayoutUpdatesEnabled());
        // Factor changes leave the parked line alone.
        s.vc->setSplitFactor(0.5);
        settle();
        EXPECT_GE(s.vc->splitLineContainer()->x(), width);
        s.vc->setSplitFactor(1.0 / 3.0);

        int reports = 0;
        bool finishedFlag = false;
        animator.animateWithDefaultDurationAndCompletion([&](bool finished) {
            ++reports;
            finishedFlag = finished;
        });
        EXPECT_TRUE(animator.isAnimating());
        EXPECT_EQ(animator.curtainAnimationKey(), QString("move"));
        uitest::advance(120);
        settle();
        const int x = s.vc->splitLineContainer()->x();
        EXPECT_LT(x, width) << "moving in";
        EXPECT_GT(x, width / 3) << "still on its way";
        // The compare area and the labels ride with the line's container.
        EXPECT_NEAR(s.vc->compareViewContainer()->x(), x + 4.5, 1.0);
        EXPECT_NEAR(labelsGapCentre(s), x + 4.5, 1.0);

        ASSERT_TRUE(uitest::advanceUntil([&] { return reports > 0; }, 5000));
        settle();
        EXPECT_EQ(reports, 1);
        EXPECT_TRUE(finishedFlag);
        EXPECT_FALSE(animator.isAnimating());
        EXPECT_FALSE(animator.curtainAnimationKey().has_value());
        EXPECT_FALSE(animator.observesCurtainPosition());
        EXPECT_EQ(animator.tempBeforeAfterCenterC(), nullptr);
        EXPECT_TRUE(s.vc->splitLineLayoutUpdatesEnabled());
        EXPECT_TRUE(s.vc->splitRightToCompareLeftC()->isActive());
        EXPECT_TRUE(s.vc->beforeAfterCenterC()->isActive());
        // At rest: centre W / 3 + the line width, where factor 1/3 also puts it.
        const double rest = std::floor(width / 3.0 + 6);
        EXPECT_NEAR(s.lineCentre(), rest, 1.0) << width;
        s.vc->setSplitFactor(1.0 / 3.0);
        s.vc->layoutView();
        EXPECT_NEAR(s.lineCentre(), rest, 1.0) << width;
        EXPECT_EQ(s.vc->compareViewContainer()->x(), s.vc->splitLineContainer()->x() + 7);
    }
}

TEST(CurtainAnimator, CancelHalfWayRestoresAtOnceAndTheUnfinishedSpringDoesNotRestoreAgain) {
    Screen s;
    GWExportSingleImageAnimator animator(s.vc);
    animator.hideCurtainAndDisableConstraints();
    std::vector<bool> reports;
    animator.animateWithDefaultDurationAndCompletion([&](bool finished) { reports.push_back(finished); });
    uitest::advance(80);
    animator.cancel();
    EXPECT_TRUE(animator.isCancelled());
    EXPECT_FALSE(animator.isAnimating());
    ASSERT_EQ(reports, std::vector<bool>{false});
    EXPECT_DOUBLE_EQ(s.vc->sLineCenterXConstraint()->constant(), -432 + 288 + 6);
    EXPECT_TRUE(s.vc->splitLineContainer()->animationKeys().isEmpty());
    // Parked again after the cancel: nothing of the old spring restores the line.
    animator.hideCurtainAndDisableConstraints();
    uitest::advance(1500);
    settle();
    EXPECT_GE(s.vc->splitLineContainer()->x(), 864);
    EXPECT_FALSE(s.vc->splitLineLayoutUpdatesEnabled());
    EXPECT_EQ(reports.size(), 1u);
}

TEST(CurtainAnimator, OnlyThePositionOfTheObservedLayerIsFollowed) {
    Screen s;
    GWExportSingleImageAnimator animator(s.vc);
    animator.hideCurtainAndDisableConstraints();
    animator.setObservesCurtainPosition(true);
    const double labels = animator.tempBeforeAfterCenterC()->constant();
    const double compare = s.vc->compareLeftC()->constant();
    QObject other;
    animator.observeValueForKeyPath("position", &other, {300, 0});
    animator.observeValueForKeyPath("bounds", s.vc->splitLineContainer(), {300, 0});
    EXPECT_DOUBLE_EQ(animator.tempBeforeAfterCenterC()->constant(), labels);
    EXPECT_DOUBLE_EQ(s.vc->compareLeftC()->constant(), compare);
    animator.observeValueForKeyPath("position", s.vc->splitLineContainer(), {300.4, 0});
    EXPECT_DOUBLE_EQ(animator.tempBeforeAfterCenterC()->constant(), 304.5);
    EXPECT_DOUBLE_EQ(s.vc->compareLeftC()->constant(), 304.5);
    // At or past the view's width only the labels follow.
    animator.observeValueForKeyPath("position", s.vc->splitLineContainer(), {864, 0});
    EXPECT_DOUBLE_EQ(animator.tempBeforeAfterCenterC()->constant(), 868.5);
    EXPECT_DOUBLE_EQ(s.vc->compareLeftC()->constant(), 304.5);
    animator.setObservesCurtainPosition(false);
    animator.observeValueForKeyPath("position", s.vc->splitLineContainer(), {10, 0});
    EXPECT_DOUBLE_EQ(animator.tempBeforeAfterCenterC()->constant(), 868.5);
}

namespace {
struct Switch {
    QWidget* window = uitest::makeWindow(400, 300);
    GWView* controller = GWBasicView::create<GWView>(window);
    GWView* a = GWBasicView::create<GWView>(nullptr);
    GWView* b = GWBasicView::create<GWView>(nullptr);
    Switch() {
        controller->setGeometry(0, 0, 400, 300);
        a->setParent(controller);
        embedInContainer(a);
        a->show();
    }
    ~Switch() {
        for (GWView* v : {a, b})
            if (!v->parentWidget()) delete v;
        delete window;
    }
};
}  // namespace

TEST(FadeSwitch, ViewsCrossFadeOnTheClockAndTheHiddenOnesGoAway) {
    Switch s;
    s.b->setAlphaValue(0);
    int postHide = 0;
    changeVisibilityWithViewsToHide(s.controller, {s.a}, {s.b}, true, [&] { ++postHide; });
    EXPECT_EQ(s.b->parentWidget(), s.controller);
    EXPECT_EQ(s.b->geometry(), QRect(0, 0, 400, 300));
    ASSERT_NE(fadeAnimator(s.controller), nullptr);
    EXPECT_FALSE(fadeAnimator(s.controller)->isAnimating());  // the fade keeps no such state
    const QEasingCurve curve = easeInEaseOut();
    for (int t : {125, 250, 375}) {
        uitest::advance(125);
        const double expected = curve.valueForProgress(t / 500.0);
        EXPECT_NEAR(s.b->alphaValue(), expected, 0.06) << t;
        EXPECT_NEAR(s.a->alphaValue(), 1 - expected, 0.06) << t;
    }
    uitest::advance(200);
    settle();
    EXPECT_EQ(s.a->parentWidget(), nullptr);
    EXPECT_DOUBLE_EQ(s.b->alphaValue(), 1);
    EXPECT_EQ(postHide, 1);
    EXPECT_EQ(fadeAnimator(s.controller), nullptr);
}

TEST(FadeSwitch, WithoutAnimationTheSwitchIsImmediateButTheCompletionWaitsATurn) {
    Switch s;
    int postHide = 0;
    changeVisibilityWithViewsToHide(s.controller, {s.a}, {s.b}, false, [&] { ++postHide; });
    EXPECT_DOUBLE_EQ(s.a->alphaValue(), 0);
    EXPECT_DOUBLE_EQ(s.b->alphaValue(), 1);
    EXPECT_EQ(postHide, 0);
    EXPECT_EQ(s.a->parentWidget(), s.controller);
    settle();
    EXPECT_EQ(postHide, 1);
    EXPECT_EQ(s.a->parentWidget(), nullptr);
}

TEST(FadeSwitch, ASecondRequestWhileSwitchingIsDroppedAndTheFirstPostHideRunsOnce) {
    Switch s;
    int first = 0, second = 0;
    changeVisibilityWithViewsToHide(s.controller, {s.a}, {s.b}, true, [&] { ++first; });
    uitest::advance(100);
    changeVisibilityWithViewsToHide(s.controller, {s.b}, {s.a}, true, [&] { ++second; });
    uitest::advance(700);
    settle();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(s.a->parentWidget(), nullptr);
    EXPECT_EQ(s.b->parentWidget(), s.controller);
}

TEST(FadeSwitch, CancelLetsTheFadeEndButKeepsTheHiddenViewsAndSkipsPostHide) {
    Switch s;
    int postHide = 0;
    changeVisibilityWithViewsToHide(s.controller, {s.a}, {s.b}, true, [&] { ++postHide; });
    uitest::advance(100);
    cancelVisibilityChange(s.controller);
    uitest::advance(700);
    settle();
    EXPECT_EQ(postHide, 0);
    EXPECT_EQ(s.a->parentWidget(), s.controller);
    EXPECT_DOUBLE_EQ(s.a->alphaValue(), 0);
    EXPECT_EQ(fadeAnimator(s.controller), nullptr);
    // The next switch is taken again.
    changeVisibilityWithViewsToHide(s.controller, {s.b}, {s.a}, false, [&] { ++postHide; });
    settle();
    EXPECT_EQ(postHide, 1);
}
