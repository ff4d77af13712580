// Loading dots: placement, bouncing, the neighbourhood's lines and the timers' lifetime.
#include <gtest/gtest.h>

#include <QCursor>
#include <QEnterEvent>

#include <cmath>
#include <set>

#include "ui/GWLoadingAnimation.h"
#include "ui/GWRandom.h"
#include "ui_test_support.h"

using namespace gw;
using gw::uitest::advance;

TEST(LoadingDots, AccelerationIsOneOfSevenStepsAndNeverZero) {
    GWRandom::seed(1);
    std::set<double> seen;
    for (int i = 0; i < 100000; ++i) seen.insert(GWADot::randomAccelaration());
    const std::set<double> allowed = {double(0.0f) - double(0.4f), double(0.1f) - double(0.4f),
                                      double(0.2f) - double(0.4f), double(0.3f) - double(0.4f),
                                      double(0.5f) - double(0.4f), double(0.6f) - double(0.4f),
                                      double(0.7f) - double(0.4f)};
    EXPECT_EQ(seen, allowed);
    EXPECT_EQ(seen.count(0.0), 0u);
}

TEST(LoadingDots, DotsStartOnWholePointsInsideAndStayInsideWhileBouncing) {
    GWRandom::seed(3);
    QWidget container;
    auto* view = GWBasicView::create<GWLoadingAnimationView>(&container);
    view->resize(600, 400);
    view->createDots();
    ASSERT_EQ(view->dots().size(), 100u);
    for (const GWADot& d : view->dots()) {
        EXPECT_GE(d.position.x(), 0);
        EXPECT_LE(d.position.x(), 599);
        EXPECT_GE(d.position.y(), 0);
        EXPECT_LE(d.position.y(), 399);
        EXPECT_EQ(d.position.x(), std::floor(d.position.x()));
    }
    for (int tick = 0; tick < 10000; ++tick) view->updateDotsPositions();
    for (const GWADot& d : view->dots()) EXPECT_TRUE(QRectF(0, 0, 600, 400).adjusted(0, 0, 1e-9, 1e-9).contains(d.position));
    // The same seed gives the same dots.
    auto* again = GWBasicView::create<GWLoadingAnimationView>(&container);
    again->resize(600, 400);
    GWRandom::seed(3);
    again->createDots();
    GWRandom::seed(3);
    view->createDots();
    for (size_t i = 0; i < view->dots().size(); ++i) EXPECT_EQ(view->dots()[i].position, again->dots()[i].position);
    // A zero-width view puts every dot at x = 0.
    view->resize(0, 400);
    view->createDots();
    for (const GWADot& d : view->dots()) EXPECT_EQ(d.position.x(), 0);
}

TEST(LoadingDots, CloseDotsGetStrongLinesFartherOnesWeakAndDistantOnesNone) {
    QWidget container;
    auto* view = GWBasicView::create<GWLoadingAnimationView>(&container);
    view->resize(600, 400);
    // 600 wide: strong below 48 (0.08), weak below 90 (0.15); the neighbourhood is 300 x 200.
    view->setDotsCount(4);
    auto& dots = view->mutableDots();
    dots[0].position = {300, 200};
    dots[1].position = {347, 200};   // 47 from dot 0
    dots[2].position = {300, 260};   // 60 from dot 0, 75.6 from dot 1
    dots[3].position = {205, 200};   // 95 from dot 0
    view->pointerLocation = [] { return QPointF(300, 200); };
    view->updateLines();
    ASSERT_EQ(view->strongLines().size(), 1u);
    EXPECT_EQ(view->strongLines()[0], QLineF(QPointF(300, 200), QPointF(347, 200)));
    EXPECT_EQ(view->weakLines().size(), 2u);  // 0-2 and 1-2; 0-3 (95) and 1-3 (142) are too far
    // Around a point far from every dot, nothing is linked.
    view->pointerLocation = [] { return QPointF(0, 0); };
    view->updateLines();
    EXPECT_TRUE(view->strongLines().empty());
    EXPECT_TRUE(view->weakLines().empty());
}

TEST(LoadingDots, SettersRebuildOnlyOnChangeAndLinesWaitAfterARebuild) {
    GWRandom::seed(5);
    QWidget container;
    auto* view = GWBasicView::create<GWLoadingAnimationView>(&container);
    view->resize(300, 200);
    const QPointF first = view->dots()[0].position;
    view->setDotsCount(100);
    view->setDotsRadius(2.5);
    EXPECT_EQ(view->dots()[0].position, first);
    advance(450);
    EXPECT_TRUE(view->canDrawLines());
    view->setDotsRadius(3);
    EXPECT_FALSE(view->canDrawLines());
    advance(300);
    EXPECT_FALSE(view->canDrawLines());
    advance(150);
    EXPECT_TRUE(view->canDrawLines());
    EXPECT_EQ(view->dots()[0].radius, 3);
}

TEST(LoadingDots, TimersRunOnlyWhileShownAndTheRoamingDotComesASecondAfterLeaving) {
    QWidget* window = gw::uitest::makeWindow(300, 200);
    auto* view = GWBasicView::create<GWLoadingAnimationView>(window);
    view->setGeometry(0, 0, 300, 200);
    EXPECT_TRUE(view->isAnimating());
    const QPointF start = view->dots()[0].position;
    advance(200);
    EXPECT_NE(view->dots()[0].position, start);
    view->hide();
    EXPECT_FALSE(view->isAnimating());
    const QPointF frozen = view->dots()[0].position;
    advance(200);
    EXPECT_EQ(view->dots()[0].position, frozen);
    view->show();
    EXPECT_TRUE(view->isAnimating());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    advance(900);
    EXPECT_FALSE(view->hasAutoAnimationDot());
    advance(200);
    EXPECT_TRUE(view->hasAutoAnimationDot());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(view, &enter);
    EXPECT_FALSE(view->hasAutoAnimationDot());
    // A copy carries the settings.
    view->setDotsCount(12);
    view->setDotsColor(QColor(181, 181, 181));
    GWLoadingAnimationView* copy = view->copy(window);
    EXPECT_EQ(copy->dotsCount(), 12u);
    EXPECT_EQ(copy->dots().size(), 12u);
    EXPECT_EQ(copy->dotsColor(), QColor(181, 181, 181));
    delete window;
}

// The pointer need not cross the view's edge: where it is when the view appears decides.
// Outside, the roaming dot comes a second later and links the dots around it; inside, the
// dots around the pointer are linked and nothing roams.
TEST(LoadingDots, WhereThePointerIsWhenTheViewAppearsStartsOrStopsTheRoamingDot) {
    struct Case {
        const char* name;
        QPoint pointer;  // in the window, which is larger than the view
        bool roams;
    };
    const Case cases[] = {{"pointer outside the view", {450, 300}, true}, {"pointer inside the view", {150, 100}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GWRandom::seed(11);
        QWidget* window = gw::uitest::makeWindow(600, 400);
        QCursor::setPos(window->mapToGlobal(c.pointer));
        auto* view = GWBasicView::create<GWLoadingAnimationView>(nullptr);
        view->setGeometry(0, 0, 300, 200);
        view->setParent(window);
        view->show();
        advance(900);
        EXPECT_FALSE(view->hasAutoAnimationDot());
        advance(200);
        EXPECT_EQ(view->hasAutoAnimationDot(), c.roams);
        advance(100);
        EXPECT_TRUE(view->canDrawLines());
        EXPECT_FALSE(view->strongLines().empty() && view->weakLines().empty()) << "no lines at all";
        // A new size rebuilds the dots (and drops the roaming one): it comes back a second later.
        view->resize(320, 200);
        EXPECT_FALSE(view->hasAutoAnimationDot());
        advance(1100);
        EXPECT_EQ(view->hasAutoAnimationDot(), c.roams);
        delete window;
    }
}
