// The title bar, its window buttons and their shared roll-over group.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>

#include <memory>

#include "ui/GWAppDelegate.h"
#include "ui/GWArtwork.h"
#include "ui/GWServices.h"
#include "ui/GWTopBar.h"
#include "ui_test_support.h"

using namespace gw;

namespace {
// The left button is both the changed and the held one, which suits a press and a double click
// alike. The type comes last with a default because most callers want a plain press.
void press(QWidget* w, QPointF pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
           QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &e);
}
void enter(QWidget* w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}
// The first row from the top holding a pixel of the title.
int firstTitleRow(GWAbstractButton& button) {
    // The grabbed image is in device pixels, so the row is too. The corner pixel stands for the
    // background, which needs an evenly filled button whose title stays clear of that corner. An
    // image without a title gives -1.
    const QImage image = button.grab().toImage();
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background) return y;
    return -1;
}
// Compares cache keys, that is the identity of the image data and not its pixels. This holds only
// while the artwork lookup returns the same cached image for the same name and pixel ratio.
bool shows(const GWWindowButton* b, const QString& kind, const QString& state) {
    return b->currentImage().cacheKey() ==
           GWArtwork::imageNamed(GWArtwork::windowButtonImageName(kind, state), b->devicePixelRatioF()).cacheKey();
}
}  // namespace

TEST(TopBar, ImportMoreStartsHiddenAndTheTitleAndButtonsFollowTheirFlags) {
    QWidget* window = gw::uitest::makeWindow(600, 400);
    auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(window);
    bar->show();
    EXPECT_TRUE(bar->canMoveWindow());
    // isHidden reports the button's own hidden state, whereas isVisible would also depend on the
    // parents being shown.
    EXPECT_TRUE(bar->importMoreButton()->isHidden());
    bar->setShowImportMoreButton(true);
    EXPECT_FALSE(bar->importMoreButton()->isHidden());
    EXPECT_TRUE(bar->showTitle());
    bar->setShowTitle(true);
    EXPECT_FALSE(bar->glintwellButton()->isHidden());
    bar->setShowTitle(false);
    EXPECT_TRUE(bar->glintwellButton()->isHidden());
    // An unchanged flag does not touch the button, even one hidden by other means.
    bar->closeButton()->hide();
    bar->setHideCloseButton(false);
    EXPECT_TRUE(bar->closeButton()->isHidden());
    bar->setHideMinimizeButton(true);
    EXPECT_TRUE(bar->minimizeButton()->isHidden());
    delete window;
}

TEST(TopBar, DoubleClickZoomsButNotWithControl) {
    QWidget* window = gw::uitest::makeWindow(600, 400);
    auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(window);
    bar->show();
    // Kept as the frame to come back to: the Control double click must leave it untouched, and the
    // second plain double click must restore it exactly.
    const QRect user = window->geometry();
    press(bar, {300, 10}, Qt::ControlModifier, QEvent::MouseButtonDblClick);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), user);
    // Zoomed: the largest frame at the window's shape inside the work area, never maximised.
    const QRect area = window->screen()->availableGeometry();
    press(bar, {300, 10}, Qt::NoModifier, QEvent::MouseButtonDblClick);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    // A 600 x 400 window has the shape 3:2, so in a work area of, say, 800 x 800 it would become
    // 800 x 533: the width is the limit and the height follows.
    EXPECT_EQ(window->size(), user.size().scaled(area.size(), Qt::KeepAspectRatio));
    EXPECT_TRUE(area.contains(window->geometry())) << window->geometry().x() << "," << window->geometry().y();
    press(bar, {300, 10}, Qt::NoModifier, QEvent::MouseButtonDblClick);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), user);
    delete window;
}

TEST(TopBar, MenuOpensCentredTenPointsUnderTheTitleAndImportMoreAsksTheDelegate) {
    GWGlintwellTopBarView bar;
    bar.resize(600, 38);
    const QSize button = bar.glintwellButton()->size();
    // The result is relative to the title button: half its width minus half the menu's 100, and 10
    // below its height. For a 120 x 38 button that would be (10, 48).
    EXPECT_EQ(bar.menuPosition({100, 60}), QPoint(button.width() / 2 - 50, button.height() + 10));
    struct Delegate : QObject, GWGlintwellTopBarViewDelegate {
        int clicks = 0;
        void didClickImportMoreButton(GWGlintwellTopBarView*) override { ++clicks; }
    } delegate;
    bar.onImportMore();  // no delegate: nothing
    bar.setDelegate(&delegate);
    bar.onImportMore();
    EXPECT_EQ(delegate.clicks, 1);
    // The delegate is set as a plain QObject and asked whether it implements the interface. One
    // that does not is accepted and simply never called, so the count stays at 1.
    QObject plain;
    bar.setDelegate(&plain);  // does not answer
    bar.onImportMore();
    EXPECT_EQ(delegate.clicks, 1);
}

TEST(WindowButtonGroup, CountsCapturesAndPostsOnlyOnChange) {
    // Groups are shared by identifier, so a name used by no other test here keeps captures made
    // elsewhere out of this count. An empty identifier stands for the default group.
    GWWindowButtonGroup* group = GWWindowButtonGroup::groupWithIdentifier("test.group.count");
    EXPECT_EQ(GWWindowButtonGroup::groupWithIdentifier({}),
              GWWindowButtonGroup::groupWithIdentifier(GWWindowButtonGroup::kDefaultIdentifier));
    int posts = 0;
    const ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        kGWWindowButtonGroupDidUpdateRolloverStateNotification, group, [&](const Notification&) { ++posts; });
    group->didReleaseMousePointer();  // release without capture: stays 0, nothing posted
    EXPECT_EQ(group->numberOfCaptures(), 0);
    EXPECT_EQ(posts, 0);
    // The count goes 0, 1, 2, 1. Each step is a change and posts once, even from 1 to 2 where the
    // roll-over stays lit, which makes three posts.
    group->didCaptureMousePointer();
    group->didCaptureMousePointer();
    group->didReleaseMousePointer();
    EXPECT_EQ(group->numberOfCaptures(), 1);
    EXPECT_EQ(posts, 3);
    // A negative count is refused without a post, and setting 1 over 1 changes nothing, so the
    // total remains 3 and the roll-over is still shown.
    group->setNumberOfCaptures(-1);
    group->setNumberOfCaptures(1);
    EXPECT_EQ(posts, 3);
    EXPECT_TRUE(group->shouldDisplayRollOver());
    group->resetMouseCaptures();
    EXPECT_FALSE(group->shouldDisplayRollOver());
    // The observer captures `posts` by reference, so it has to go before that local does.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(WindowButton, GroupRolloverLightsEveryEnabledButtonAndDisabledOnesKeepTheirImage) {
    QWidget* window = gw::uitest::makeWindow(200, 100);
    QApplication::setActiveWindow(window);
    auto* close = new GWWindowButton({12, 12}, "test.group.images", window);
    auto* zoom = new GWWindowButton({12, 12}, "test.group.images", window);
    close->setImageNames("close");
    zoom->setImageNames("zoom");
    // Away from the pointer, which rests at the screen's origin.
    close->move(100, 50);
    zoom->move(116, 50);
    close->show();
    zoom->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shows(close, "close", "active"));
    enter(zoom);  // the pointer over one member lights the whole group
    EXPECT_TRUE(shows(close, "close", "rollover"));
    EXPECT_TRUE(shows(zoom, "zoom", "rollover"));
    // Disabling beats the roll-over: the group is still lit by the pointer over `zoom`, yet
    // `close` goes to its inactive image, and an explicit roll-over update must not bring the lit
    // one back.
    close->setButtonEnabled(false);
    EXPECT_TRUE(shows(close, "close", "inactive"));
    close->updateRollOverImage();
    EXPECT_TRUE(shows(close, "close", "inactive"));
    leave(zoom);
    EXPECT_TRUE(shows(zoom, "zoom", "active"));
    // Another window becomes key: not-key images.
    QWidget* other = gw::uitest::makeWindow(50, 50);
    // A window that is not key outranks both other states: the enabled `zoom` and the disabled
    // `close` show the same "notkey" image, and moving the pointer over `close` does not change
    // that.
    QApplication::setActiveWindow(other);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shows(zoom, "zoom", "notkey"));
    EXPECT_TRUE(shows(close, "close", "notkey"));
    enter(close);  // disabled under the pointer in a window that is not key
    EXPECT_TRUE(shows(close, "close", "notkey"));
    leave(close);
    delete other;
    delete window;
}

TEST(WindowButton, ActsAtMouseDownInsideItsImageOnlyWhileEnabled) {
    QWidget* window = gw::uitest::makeWindow(200, 100);
    auto* button = new GWWindowButton({12, 12}, "test.group.press", window);
    button->setImageNames("close");
    button->move(100, 50);
    int acted = 0;
    QWidget* actedOn = nullptr;
    button->setWindowAction([&](QWidget* w) {
        ++acted;
        actedOn = w;
    });
    button->show();
    // The widget is larger than its 12 x 12 image, and the margin around it counts for the pointer
    // but not for clicks. The action runs on the press itself, with no release sent in this test,
    // and receives the window the button sits in.
    press(button, {1, 1});  // in the pointer margin, outside the image
    EXPECT_EQ(acted, 0);
    press(button, QPointF(button->imageRect().center()));
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(actedOn, window);
    button->setButtonEnabled(false);
    press(button, QPointF(button->imageRect().center()));
    EXPECT_EQ(acted, 1);
    delete window;
}

// As the application starts, the buttons made from then on draw their titles 2 points higher;
// a button made before keeps its own offset.
TEST(AbstractButton, ButtonsMadeAfterTheStartRaiseTheirTitles) {
    // Black text on a filled background gives firstTitleRow a clear contrast to look for.
    // Everything but the default text offset is the same for both buttons, so a difference in rows
    // can come from nothing else.
    auto titled = [] {
        auto button = std::make_unique<GWAbstractButton>();
        button->setTitle("Export");
        button->setTextColor(Qt::black);
        button->setAutoFillBackground(true);
        button->resize(120, 40);
        return button;
    };
    const auto before = titled();
    GWAppDelegate delegate(nullptr);
    delegate.applicationWillFinishLaunching();
    const auto after = titled();
    // The default offset is static and outlives this test. It is put back before the first check,
    // so a failing assertion that leaves the test early cannot carry the raised titles into
    // others.
    GWAbstractButton::setDefaultTextOffset({});  // the other tests' buttons start plain
    EXPECT_EQ(after->textOffset(), QPointF(0, 2));
    EXPECT_EQ(before->textOffset(), QPointF(0, 0));
    const int plainRow = firstTitleRow(*before), raisedRow = firstTitleRow(*after);
    // A button without a visible title would report -1 and make the comparison of rows
    // meaningless.
    ASSERT_GE(plainRow, 0);
    // The offset is y-up and in points while rows count downwards in device pixels, so 2 points
    // higher means 2 rows fewer at ratio 1 and 4 fewer at ratio 2.
    EXPECT_EQ(raisedRow, plainRow - 2 * int(after->devicePixelRatioF()));
}
