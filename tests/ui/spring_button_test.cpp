// Spring buttons and menus driven by synthetic pointer events on the stepped clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <cmath>

#include "ui/GWSpringButton.h"
#include "ui_test_support.h"

using namespace gw;
using gw::uitest::advance;
using gw::uitest::advanceUntil;

namespace {

// Sends one synthetic pointer event straight to the widget. `buttons` is the state after the
// event, so a release passes Qt::NoButton although the button that changed is the left one; a move
// has no changed button at all. sendEvent delivers before it returns, so the event can live on the
// stack.
void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
void enter(QWidget* w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}
// A spring keeps its key for as long as it runs, so an empty key list means that the view has come
// to rest. Springs on other views, such as the title label, are not looked at.
bool settled(GWView* v) { return v->animationKeys().isEmpty(); }

// Gives each test a fresh window with a 100 x 40 button centred on (200, 150). Deleting the window
// in TearDown takes the button with it, while `target` and the counter captured by the action
// still exist because they are members of the fixture.
struct SpringButtonTest : ::testing::Test {
    QWidget* window = nullptr;
    GWSpringButton* button = nullptr;
    QObject target;
    int actions = 0;
    void SetUp() override {
        window = gw::uitest::makeWindow(400, 300);
        // The button follows the pointer only while its window is active, so the window is
        // activated here and the pending events are run before a test sends its first enter.
        QApplication::setActiveWindow(window);
        button = GWBasicView::create<GWSpringButton>(window);
        button->setGeometry(150, 130, 100, 40);
        button->setTitle("EXPORT");
        button->setTarget(&target);
        button->setAction([this] { ++actions; });
        QCoreApplication::processEvents();
    }
    void TearDown() override { delete window; }
    // Reads the layer's size, the value the springs animate, rather than the widget's geometry.
    QSizeF size() const { return button->layer().size; }
};

}  // namespace

// Follows one full click with the pointer over the button: 100 x 40 swells to 110 x 44, sinks to
// 100 x 40 while pressed, then returns to 110 x 44 because the pointer is still there. Interaction
// is off from the press until the release spring has ended and the action has been sent.
TEST_F(SpringButtonTest, HoverSwellsPressSinksAndTheActionArrivesOnceAfterTheRelease) {
    ASSERT_TRUE(window->isActiveWindow());
    enter(button);
    ASSERT_TRUE(advanceUntil([&] { return settled(button); }));
    EXPECT_EQ(size(), QSizeF(110, 44));  // round(1.1 x 100) x round(1.1 x 40)
    EXPECT_EQ(button->layerFrame().center(), QPointF(200, 150));  // about its centre
    mouse(button, QEvent::MouseButtonPress, {50, 22}, Qt::LeftButton);
    // The click spring has to be looked up before the button settles, since its key is gone once
    // it ends.
    EXPECT_EQ(button->springAnimationForKey(button->currentClickAnimationKey())->speed(), 25);
    ASSERT_TRUE(advanceUntil([&] { return settled(button); }));
    EXPECT_EQ(size(), QSizeF(100, 40));
    EXPECT_FALSE(button->userInteractionEnabled());
    mouse(button, QEvent::MouseButtonRelease, {50, 22}, Qt::NoButton);
    // Two frames of 16 ms are too short for the release spring to finish, so an action sent
    // directly from the release handler would show up here.
    advance(32);
    EXPECT_EQ(actions, 0);  // not before the release spring ends
    ASSERT_TRUE(advanceUntil([&] { return actions > 0; }));
    EXPECT_EQ(size(), QSizeF(110, 44));
    EXPECT_TRUE(button->userInteractionEnabled());
    // Half a second more gives a repeated action time to arrive; the wait above ends at the first
    // one and could not tell.
    advance(500);
    EXPECT_EQ(actions, 1);
    // The label followed, centred and scaled.
    EXPECT_EQ(button->titleLabel()->layer().scale, QPointF(1.1, 1.1));
    // Half of the swollen 110 x 44 button, where the label's centre would be (50, 20) at the rest
    // size.
    EXPECT_EQ(button->titleLabel()->layer().position, QPointF(55, 22));
}

TEST_F(SpringButtonTest, ReleasingOutsideSendsNothingAndTheButtonStaysClickable) {
    enter(button);
    mouse(button, QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton);
    mouse(button, QEvent::MouseButtonRelease, {500, 20}, Qt::NoButton);
    // Both conditions matter: a press that comes while interaction is still off is ignored, and
    // the second click below would then never produce its action.
    ASSERT_TRUE(advanceUntil([&] { return settled(button) && button->userInteractionEnabled(); }));
    advance(100);
    EXPECT_EQ(actions, 0);
    mouse(button, QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton);
    mouse(button, QEvent::MouseButtonRelease, {50, 20}, Qt::NoButton);
    ASSERT_TRUE(advanceUntil([&] { return actions == 1; }));
}

// With hover off the rest size is the plain 100 x 40 and a press goes to 0.9 of it, 90 x 36. While
// the button is held, moving out springs it back to rest and moving in sinks it again; a release
// inside sends the action once the button is back at 100 x 40.
TEST_F(SpringButtonTest, WithoutHoverItSinksInsideAndRestsOutsideWhilePressed) {
    button->setHoverEnabled(false);
    button->clickParams().scale = 0.9;
    mouse(button, QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([&] { return settled(button); }));
    EXPECT_EQ(size(), QSizeF(90, 36));
    mouse(button, QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton);  // interaction is off: ignored
    mouse(button, QEvent::MouseMove, {30, 10}, Qt::LeftButton);         // still inside the 90 x 36 button
    mouse(button, QEvent::MouseMove, {300, 20}, Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([&] { return settled(button); }));
    EXPECT_EQ(size(), QSizeF(100, 40));
    mouse(button, QEvent::MouseMove, {30, 10}, Qt::LeftButton);
    ASSERT_TRUE(advanceUntil([&] { return settled(button); }));
    EXPECT_EQ(size(), QSizeF(90, 36));
    mouse(button, QEvent::MouseButtonRelease, {30, 10}, Qt::NoButton);
    ASSERT_TRUE(advanceUntil([&] { return actions == 1; }));
    EXPECT_EQ(size(), QSizeF(100, 40));
}

TEST_F(SpringButtonTest, AnInactiveWindowFreezesHoverAndActivationSpringsBackToRest) {
    enter(button);
    ASSERT_TRUE(advanceUntil([&] { return settled(button); }));
    EXPECT_EQ(size(), QSizeF(110, 44));
    QWidget* other = gw::uitest::makeWindow(50, 50);
    // Activating a second window takes the active state from the first. The assertion below stops
    // the test if that did not happen, as the remaining checks would mean nothing.
    QApplication::setActiveWindow(other);
    QCoreApplication::processEvents();
    ASSERT_FALSE(window->isActiveWindow());
    EXPECT_FALSE(button->tracksHovering());
    // These three events end with the pointer outside, yet the inactive window ignores them:
    // `hovering` stays true and the size stays 110 x 44. The stale state is dropped when the
    // window becomes active again, which starts the spring back to 100 x 40.
    leave(button);
    enter(button);
    leave(button);
    advance(300);
    EXPECT_TRUE(button->hovering());
    EXPECT_EQ(size(), QSizeF(110, 44));
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
    EXPECT_TRUE(button->tracksHovering());
    EXPECT_FALSE(button->hovering());
    ASSERT_TRUE(advanceUntil([&] { return settled(button); }));
    EXPECT_EQ(size(), QSizeF(100, 40));
    delete other;
}

// The radius is half the height, 40 / 2 = 20. Hovering swells the height to 44 and the radius has
// to reach 22 along with it, or the ends would no longer be half circles.
TEST(RoundedSpringButton, IsAPillAndItsCornersSpringInProportion) {
    QWidget* window = gw::uitest::makeWindow(300, 200);
    QApplication::setActiveWindow(window);
    auto* button = GWBasicView::create<GWRoundedSpringButton>(window);
    button->setGeometry(50, 50, 100, 40);
    QCoreApplication::processEvents();
    EXPECT_EQ(button->layer().cornerRadius, 20);
    enter(button);
    ASSERT_TRUE(advanceUntil([&] { return button->animationKeys().isEmpty(); }));
    EXPECT_EQ(button->layer().cornerRadius, 22);
    delete window;
}

namespace {
struct MenuDelegate : QObject, GWSpringMenuDelegate {
    int will = 0, did = 0;
    void springMenuWillBeginAnimating(GWSpringMenu*) override { ++will; }
    void springMenuDidFinishAnimating(GWSpringMenu*) override { ++did; }
};
}  // namespace

TEST(SpringMenu, SwitchesAreIgnoredWhileOneRunsAndCollapseReturnsToTheCollapsedSize) {
    QWidget* window = gw::uitest::makeWindow(400, 300);
    auto* menu = GWBasicView::create<GWSpringMenu>(window);
    menu->setGeometry(100, 100, 120, 40);
    QCoreApplication::processEvents();
    MenuDelegate delegate;
    menu->setDelegate(&delegate);
    GWSpringSizeParams params(10, 10);
    params.originalSize = {120, 40};
    params.targetSize = {200, 160};
    // The menu starts at (100, 100) with 120 x 40, and QRect's right and bottom are left + width -
    // 1 and top + height - 1, so 219 and 139. Growing to 200 x 160 about this corner moves the top
    // left to (20, -20) and leaves both values as they were.
    params.anchor = Point{1, 0};  // y-up lower right stays put
    menu->setSpringParams(params);
    std::vector<bool> results;
    menu->switchExpanded([&](bool e) { results.push_back(e); });
    // This callback would push the opposite value, so a result list of exactly {true} shows that
    // it was dropped and not merely delayed until the first switch ended.
    menu->switchExpanded([&](bool e) { results.push_back(!e); });  // ignored
    EXPECT_EQ(delegate.will, 1);
    EXPECT_TRUE(menu->animating());
    ASSERT_TRUE(advanceUntil([&] { return !menu->animating(); }));
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_TRUE(menu->expanded());
    EXPECT_EQ(menu->geometry().size(), QSize(200, 160));
    EXPECT_EQ(menu->geometry().right(), 219);    // the lower-right corner did not move
    EXPECT_EQ(menu->geometry().bottom(), 139);
    menu->switchExpanded([&](bool e) { results.push_back(e); });
    // Collapsing runs without bounce at speed 20, whatever the parameters say. The override
    // belongs to this one spring: the menu's own parameters must still read 10 and 10 afterwards,
    // so that the next expansion bounces again.
    GWSpringAnimation* collapse = menu->springAnimationForKey("size");
    ASSERT_NE(collapse, nullptr);
    EXPECT_EQ(collapse->speed(), 20);
    EXPECT_EQ(collapse->bounciness(), 0);
    ASSERT_TRUE(advanceUntil([&] { return !menu->animating(); }));
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
    EXPECT_EQ(menu->geometry().size(), QSize(120, 40));
    EXPECT_EQ(menu->springParams()->speed, 10);
    EXPECT_EQ(menu->springParams()->bounciness, 10);
    EXPECT_EQ(delegate.did, 2);
    // At rest a press springs the menu to 0.9 of its size.
    mouse(menu, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    // 0.9 x 120 = 108 and 0.9 x 40 = 36, measured from the collapsed size the menu has returned
    // to.
    ASSERT_TRUE(advanceUntil([&] { return menu->animationKeys().isEmpty(); }));
    EXPECT_EQ(menu->layer().size, QSizeF(108, 36));
    delete window;
}
