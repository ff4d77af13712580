// Progress: the counter's refresh of registered bars, overlays, the simulated progress, the
// percent window, the line and segmented bars, all on the stepped clock.
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include <cmath>
#include <thread>

#include "ui/GWProgress.h"
#include "ui_test_support.h"

using namespace gw;
using gw::uitest::advance;
using gw::uitest::advanceUntil;

namespace {

// Stands in for a real bar. It keeps each value it is given in order, so tests can count refreshes
// as well as read the last one, and progress() hands that last value back to code that builds on
// it.
struct RecordingBar : QObject, GWProgressBarProtocol {
    std::vector<double> values;
    int starts = 0, stops = 0;
    double value = 0;
    void startProgress() override { ++starts; }
    void stopProgress() override { ++stops; }
    double progress() const override { return value; }
    void setProgress(double p) override {
        value = p;
        values.push_back(p);
    }
};

// The counter, the registered bars and the background state are static and shared by the tests, so
// each test resets them first and winds them down afterwards.
struct ProgressTest : ::testing::Test {
    void SetUp() override {
        GWProgress::endBackgroundProgress();
        GWProgressReset();
        GWProgressSetMax(0);
    }
    void TearDown() override {
        // A simulation outlives the background progress: stopped, and given its next step to
        // see that, before ending clears the stop.
        GWProgress::stopSimulativeBackgroundProgress();
        // Simulation steps are one second apart, so 1100 ms is sure to include the next one.
        advance(1100);
        GWProgress::endBackgroundProgress();
        advance(16);
    }
};

}  // namespace

// The counter may be raised from any thread, but a bar hears of it later, from the event loop, and
// only after more than one percent has been added since the last refresh.
TEST_F(ProgressTest, CounterRefreshesBarsOncePerPercentOnTheGuiThread) {
    RecordingBar bar;
    GWProgress::registerBackgroundProgressBar(&bar);
    // One percent is 10 units here, which makes the limit easy to hit exactly.
    GWProgressSetMax(1000);
    GWProgressUpdate(5);
    GWProgressUpdate(5);  // 10 / 1000 is not above 1 %
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.values, std::vector<double>{});
    GWProgressUpdate(1);  // 11 / 1000 is
    EXPECT_TRUE(bar.values.empty());  // queued to the GUI thread
    QCoreApplication::processEvents();
    ASSERT_EQ(bar.values.size(), 1u);
    EXPECT_DOUBLE_EQ(bar.values[0], 0.011);
    // From worker threads: every update counts, refreshes arrive on the GUI thread.
    std::thread worker([] {
        // 989 more on top of the 11 already counted makes exactly 1000.
        for (int i = 0; i < 989; ++i) GWProgressUpdate(1);
    });
    worker.join();
    // The refreshes queued by the worker are delivered here. How many there are is left open; the
    // last one has to show the full count.
    QCoreApplication::processEvents();
    EXPECT_EQ(GWProgressGet(), 1000);
    EXPECT_DOUBLE_EQ(bar.values.back(), 1.0);
    // Without a maximum there is nothing to show: a refresh gives 0, never inf or NaN.
    GWProgressSetMax(0);
    // Called directly to force a refresh, since a maximum of 0 gives no percent to cross.
    GWProgress::timerFired();
    EXPECT_EQ(bar.values.back(), 0.0);
}

// Registering a bar while progress runs ends that progress: running bars are stopped and emptied,
// and the new bar is not started.
TEST_F(ProgressTest, BackgroundProgressStartsStopsAndRegisteringResetsTheRunningBars) {
    RecordingBar a, b;
    GWProgress::registerBackgroundProgressBar(&a);
    GWProgress::endBackgroundProgress();  // not running: bars untouched
    EXPECT_EQ(a.stops, 0);
    GWProgress::beginBackgroundProgress();
    EXPECT_EQ(a.starts, 1);
    EXPECT_TRUE(GWProgress::isBackgroundProgressActive());
    GWProgress::setBackgroundProgress(0.3);
    EXPECT_EQ(a.value, 0.3);
    GWProgress::registerBackgroundProgressBar(&b);
    EXPECT_EQ(a.stops, 1);
    EXPECT_EQ(a.value, 0.0);
    EXPECT_EQ(b.starts, 0);
    EXPECT_FALSE(GWProgress::isBackgroundProgressActive());
    {
        // The bar is destroyed at the end of this block while still registered. The list must then
        // hold just a and b.
        RecordingBar gone;
        GWProgress::registerBackgroundProgressBar(&gone);
    }
    EXPECT_EQ(GWProgress::progressBars().size(), 2u);  // a closed bar is dropped
}

// The first step sets a tenth of the amount at once and each later one adds nine tenths of the
// step before: 0.05, 0.045, 0.0405. The steps sum towards 0.05 / (1 - 0.9) = 0.5 without reaching
// it.
TEST_F(ProgressTest, SimulatedProgressApproachesItsAmountUntilStoppedEvenPastTheEnd) {
    RecordingBar bar;
    GWProgress::registerBackgroundProgressBar(&bar);
    GWProgress::beginBackgroundProgress();
    GWProgress::setSimulativeEndlessBackgroundProgress(0.5, 1.0);
    EXPECT_NEAR(bar.value, 0.05, 1e-12);
    // Each later step comes one second after the one before and adds nine tenths of it.
    const double expected[] = {0.05 + 0.045, 0.05 + 0.045 + 0.0405};
    for (double e : expected) {
        const double before = bar.value;
        // Taken from the stepped clock, so the interval does not depend on the speed of the
        // machine. The 40 ms of tolerance below leave room for the size of the clock's steps.
        const qint64 t0 = gw::uitest::clock().clock();
        ASSERT_TRUE(advanceUntil([&] { return bar.value != before; }, 3000));
        EXPECT_NEAR(double(gw::uitest::clock().clock() - t0), 1000, 40);
        EXPECT_NEAR(bar.value, e, 1e-12);
    }
    GWProgress::stopSimulativeBackgroundProgress();
    const double stopped = bar.value;
    // Long enough for three more steps, none of which may move the bar.
    advance(3000);
    EXPECT_EQ(bar.value, stopped);
    // Ending the background progress stops and empties the bars, but a running simulation
    // goes on from there with its next steps until it is stopped.
    GWProgress::beginBackgroundProgress();
    GWProgress::setSimulativeEndlessBackgroundProgress(0.5, 1.0);
    GWProgress::endBackgroundProgress();
    EXPECT_EQ(bar.stops, 1);
    EXPECT_EQ(bar.value, 0.0);
    EXPECT_FALSE(GWProgress::isBackgroundProgressActive());
    ASSERT_TRUE(advanceUntil([&] { return bar.value != 0.0; }, 3000));
    // The step is added to the value the bar has now. Ending emptied it, so the second step of
    // 0.045 stands alone instead of following the first 0.05.
    EXPECT_NEAR(bar.value, 0.045, 1e-12);
    ASSERT_TRUE(advanceUntil([&] { return bar.value > 0.045; }, 3000));
    EXPECT_NEAR(bar.value, 0.045 + 0.0405, 1e-12);
    GWProgress::stopSimulativeBackgroundProgress();
    // Calls are counted rather than values compared, so that even a repeated identical value would
    // be noticed.
    const size_t calls = bar.values.size();
    advance(3000);
    EXPECT_EQ(bar.values.size(), calls);
}

// An overlay belongs to one window and covers all of it. While it is up, a second one for that
// window and any background progress are refused.
TEST_F(ProgressTest, OverlaysCoverTheirWindowOncePerWindowAndBlockBackgroundProgress) {
    QWidget* window = gw::uitest::makeWindow(400, 300);
    auto* button = new QWidget(window);
    // The button spans 150 to 250 across and 100 to 200 down; the hit test at (200, 150) near the
    // end relies on that.
    button->setGeometry(150, 100, 100, 100);
    button->show();
    RecordingBar bar;
    GWProgress::registerBackgroundProgressBar(&bar);
    EXPECT_FALSE(GWProgress::isProgressActive(nullptr));
    GWProgress::beginProgressWithPercentsForWindow(window, "Exporting");
    ASSERT_TRUE(GWProgress::isProgressActive(window));
    GWProgressWithPercentsWindow* overlay = GWProgress::progressWindowForWindow(window);
    ASSERT_NE(overlay, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), window->rect());
    EXPECT_EQ(window->childAt(200, 60), overlay->backgroundDisablingView());  // clicks stop here
    EXPECT_EQ(overlay->percentTextField()->text(), "0%");
    // The plain form is ignored too, although the overlay already there is the one with percents.
    GWProgress::beginProgressForWindow(window, "Again");  // ignored
    EXPECT_EQ(GWProgress::progressWindowForWindow(window), overlay);
    // The bar's start count stays 0 here and becomes 1 for the same call after the overlay has
    // ended.
    GWProgress::beginBackgroundProgress();
    EXPECT_EQ(bar.starts, 0);
    GWProgress::setProgressForWindow(0.426, window);
    EXPECT_EQ(overlay->percentTextField()->text(), "43%");
    window->resize(500, 320);
    EXPECT_EQ(overlay->geometry(), window->rect());
    GWProgress::endProgressForWindow(window);
    GWProgress::endProgressForWindow(window);  // nothing left: nothing happens
    EXPECT_FALSE(GWProgress::isProgressActive(window));
    // One frame is played before the hit test, so that the overlay is out of the way and the click
    // reaches the button again.
    advance(16);
    EXPECT_EQ(window->childAt(200, 150), button);
    GWProgress::beginBackgroundProgress();
    EXPECT_EQ(bar.starts, 1);
    delete window;
}

TEST(PercentWindow, ShowsRoundedPercentagesAndFollowsValuesSetFromAnyThread) {
    EXPECT_EQ(GWProgressWithPercentsWindow::percentText(0.426), "43%");
    EXPECT_EQ(GWProgressWithPercentsWindow::percentText(1.0), "100%");
    EXPECT_EQ(GWProgressWithPercentsWindow::percentText(0.125), "12%");  // printf rounds half to even
    GWProgressWithPercentsWindow w;
    w.resize(300, 200);
    w.setProgress(0);
    EXPECT_EQ(w.percentTextField()->text(), "0%");
    EXPECT_FALSE(w.lineProgressView()->isHidden());
    w.setShowPercents(false);
    EXPECT_TRUE(w.percentTextField()->isHidden());
    EXPECT_FALSE(w.lineProgressView()->isHidden());
    EXPECT_EQ(w.titleTextField()->text(), "Loading...");
    // A widget may be changed on the GUI thread only, so a value set from a worker has to travel
    // through the event loop. The percent label is hidden at this point, yet its text must still
    // follow.
    std::thread worker([&] { w.setProgress(0.5); });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.percentTextField()->text() == "50%"; }, 5000));
    int cancels = 0;
    w.cancelButton()->show();
    // Setting the completion hides the button even though it was shown just before.
    w.setCancelCompletion([&] { ++cancels; });
    EXPECT_TRUE(w.cancelButton()->isHidden());
    // The handler is called directly, as a hidden button cannot be clicked by a user.
    w.onCancelButton();
    EXPECT_EQ(cancels, 1);
}

namespace {
QColor at(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }
}  // namespace

// Covers out-of-range values, which are drawn as an empty or a full bar, and the sweep over the
// filled part that begins when the value has not changed for two seconds.
TEST(LineProgress, DrawsClampedFillsAndSweepsTwoSecondsAfterTheLastChange) {
    QWidget* window = gw::uitest::makeWindow(220, 40);
    auto* bar = new GWLineProgressView(window);
    bar->setGeometry(10, 10, 200, 8);
    EXPECT_TRUE(bar->isHidden());
    bar->startProgress();
    const QColor track = bar->backgroundColor();
    struct Case {
        double p;
        bool full;
    } cases[] = {{1.5, true}, {-0.2, false}, {std::nan(""), false}, {1.0, true}};
    for (const Case& c : cases) {
        bar->setProgress(c.p);
        const QImage img = gw::uitest::grabImage(bar);
        // Column 198 of 200 lies at the far right, so it shows the track colour unless the bar is
        // full. NaN counts as empty, like a negative value.
        EXPECT_EQ(at(img, 198, 4) == track, !c.full) << c.p;
        EXPECT_LE(bar->hangContainer().width(), 200.0);
    }
    bar->setProgress(0.5);
    advance(1500);
    bar->setProgress(0.5);  // the same value: the 2 s wait is not restarted
    EXPECT_FALSE(bar->isHangAnimating());
    // 1500 + 600 ms is 2100 ms since the first 0.5 but just 600 ms since the second, so a sweep
    // now proves that the wait ran on from the first.
    advance(600);
    EXPECT_TRUE(bar->isHangAnimating());
    // The sweep is confined to the fill: half of the 200 points.
    EXPECT_EQ(bar->hangContainer(), QRectF(0, 0, 100, 8));
    bar->setProgress(0.6);
    EXPECT_FALSE(bar->isHangAnimating());
    bar->stopProgress();
    EXPECT_TRUE(bar->isHidden());
    delete window;
}

// A continual bar shows no amount: whatever is set reads back as 1.0, and it sweeps from the start
// without the two-second wait.
TEST(LineProgress, AStoppedContinualBarStaysHiddenAfterItsLastSweep) {
    QWidget* window = gw::uitest::makeWindow(220, 40);
    auto* bar = new GWLineProgressView(window);
    bar->setGeometry(10, 10, 200, 8);
    bar->setContinual(true);
    bar->setProgress(0.3);
    EXPECT_EQ(bar->progress(), 1.0);
    bar->startProgress();
    EXPECT_TRUE(bar->isHangAnimating());
    advance(2100);
    EXPECT_TRUE(bar->isHangAnimating());  // the next sweep
    bar->stopProgress();
    // The stop falls in the middle of a sweep. Its end passes within this time and must neither
    // begin another sweep nor show the bar again.
    advance(2500);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(bar->isHangAnimating());
    delete window;
}

// With 300 points inside the border and 4 parts, each part is 75 wide. Part 1 fills 1.6 x 75 = 120
// over three seconds; the last part fills the whole width in one.
TEST(SegmentedProgress, FillStandsSixtyPercentIntoTheNextPartAndMovesInThreeOrOneSeconds) {
    QWidget* window = gw::uitest::makeWindow(400, 100);
    auto* bar = GWBasicView::create<GWProgressView>(window);
    bar->setGeometry(10, 10, 302, 14);  // inset width 300
    bar->setPartsCount(4);
    bar->setCurrentPart(1);
    bar->layoutIfNeeded();
    EXPECT_EQ(bar->fillRect().width(), 0);  // not started
    EXPECT_EQ(bar->animationCount(), 0);
    bar->startAnimation();
    advance(16);
    EXPECT_EQ(bar->animationCount(), 1);
    // 2916 ms in all, still short of the three seconds, so the fill has not arrived yet.
    advance(2900);
    EXPECT_LT(bar->fillRect().width(), 120);
    advance(200);
    EXPECT_EQ(bar->fillRect(), QRectF(1, 1, 120, 12));  // round(1.6 x 75)
    EXPECT_FALSE(bar->isUpdating());
    int completions = 0;
    // 4.6 x 75 would be 345, so the last part is held to the full 300.
    bar->setCurrentPart(4);
    bar->layoutIfNeeded();
    // The completion is requested while the fill moves and has to wait for it: not yet called
    // after 900 ms, called after 1100.
    bar->waitEndAnimationWithCompletion([&] { ++completions; });
    advance(900);
    EXPECT_EQ(completions, 0);
    advance(200);
    EXPECT_EQ(bar->fillRect().width(), 300);
    EXPECT_EQ(completions, 1);
    bar->waitEndAnimationWithCompletion([&] { ++completions; });  // nothing moves: 0.1 s later
    advance(80);
    EXPECT_EQ(completions, 1);
    advance(40);
    EXPECT_EQ(completions, 2);
    // A completion is used up by its call, so more time must not bring another.
    advance(500);
    EXPECT_EQ(completions, 2);
    bar->prepareForReuse();
    EXPECT_EQ(bar->fillRect().width(), 0);
    // A part change while not started leaves nothing waiting forever.
    bar->setCurrentPart(2);
    bar->layoutIfNeeded();
    bar->waitEndAnimationWithCompletion([&] { ++completions; });
    advance(150);
    EXPECT_EQ(completions, 3);
    delete window;
}

// The export panel reuses the bar from the end completion itself, round after round; a reuse
// while the fill still moves (a cancelled export) leaves nothing counted either.
TEST(SegmentedProgress, AnEndCompletionMayReuseTheBarRoundAfterRound) {
    QWidget* window = gw::uitest::makeWindow(400, 100);
    auto* bar = GWBasicView::create<GWProgressView>(window);
    bar->setGeometry(10, 10, 302, 14);
    int completions = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        bar->startAnimation();
        bar->setPartsCount(2);
        bar->setCurrentPart(1);
        // Part 1 of 2 is not the last, so its fill takes three seconds.
        advance(3100);
        bar->setCurrentPart(2);
        bar->layoutIfNeeded();
        // The bar is stopped and reused from within its own completion. The animation count and
        // updating flag must still be back at rest afterwards, or the next round would never
        // complete.
        bar->waitEndAnimationWithCompletion([&] {
            ++completions;
            bar->stopAnimation();
            bar->prepareForReuse();
        });
        advance(1100);
        EXPECT_EQ(completions, round);
        EXPECT_EQ(bar->animationCount(), 0);
        EXPECT_FALSE(bar->isUpdating());
        EXPECT_EQ(bar->fillRect().width(), 0);
    }
    bar->startAnimation();
    bar->setPartsCount(2);
    bar->setCurrentPart(1);
    // Stopping here cuts the three-second fill off after one, so its normal end never comes to
    // settle the count.
    advance(1000);  // the fill moves
    bar->stopAnimation();
    bar->prepareForReuse();
    EXPECT_EQ(bar->animationCount(), 0);
    EXPECT_FALSE(bar->isUpdating());
    bar->startAnimation();
    // With a single part, part 1 is also the last and fills in one second, so 1100 ms are enough.
    bar->setPartsCount(1);
    bar->setCurrentPart(1);
    bar->layoutIfNeeded();
    bar->waitEndAnimationWithCompletion([&] { ++completions; });
    advance(1100);
    // Three rounds and this last run; the cancelled fill in between had no completion to add.
    EXPECT_EQ(completions, 4);
    delete window;
}

// 300 ticks cover 130 points, about 0.43 a tick, which is 13 points a second at 30 ticks a second.
// The position then jumps back to 0 and the pattern repeats.
TEST(SegmentedProgress, StripesSlideThirteenPointsASecondAndRepeatEveryTenTeeth) {
    GWProgressAnimatedBackgroundLayer stripes;
    double lowest = 0;
    for (int tick = 1; tick <= 300; ++tick) {
        stripes.updateLineBar();
        lowest = std::min(lowest, stripes.x());
    }
    EXPECT_NEAR(stripes.x(), -130, 1e-9);
    stripes.updateLineBar();
    if (stripes.x() != 0) stripes.updateLineBar();  // rounding may leave it a hair above -130
    EXPECT_EQ(stripes.x(), 0);
    EXPECT_GT(lowest, -130.5);

    QWidget* window = gw::uitest::makeWindow(400, 100);
    auto* bar = GWBasicView::create<GWProgressView>(window);
    bar->setGeometry(10, 10, 302, 14);
    bar->startAnimation();
    advance(16);
    EXPECT_TRUE(bar->stripesRunning());
    const double before = bar->stripes().x();
    advance(1000);
    // A second may hold one tick more or less depending on where it starts, so the tolerance is
    // one tick's travel.
    EXPECT_NEAR(bar->stripes().x() - before, -13, 13.0 / 30 + 1e-9);
    bar->stopAnimation();
    EXPECT_FALSE(bar->stripesRunning());
    delete window;
}
