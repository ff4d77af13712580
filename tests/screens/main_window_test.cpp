#include <gtest/gtest.h>

#include <QHeaderView>
#include <QGuiApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <string>
#include <vector>

#include "screens/GWAboutWindowController.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/window/GWGlintwellWindowAnimator.h"
#include "ui/GWImageViews.h"
#include "ui/GWTopBar.h"
#include "screens/text_rows.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

TEST(MainWindowFit, PhotoSizesOnA1440x900Screen) {
    const QSize screen(1440, 900);
    const struct {
        QSizeF image;
        QSize fitted, min, max;
    } cases[] = {
        // landscape 3:2: width 1440/2.5 = 576, height 384; min raised to 800 x 600 but kept
        // within the maximum 864 x 576
        {{6000, 4000}, {576, 384}, {800, 576}, {864, 576}},
        // portrait: height 900/1.5 = 600, width 400; min 600 x 800, max 600 x 900
        {{4000, 6000}, {400, 600}, {600, 800}, {600, 900}},
        // a small photo: the fit never exceeds twice the photo
        {{300, 200}, {576, 384}, {600, 400}, {600, 400}},
    };
    for (const auto& c : cases) {
        const QSize fitted = GWGlintwellWindow::fitWindowSizeFromImageSize(c.image, screen);
        EXPECT_EQ(fitted, c.fitted) << c.image.width();
        const auto [min, max] = GWGlintwellWindow::minMaxSize(fitted, 1.5, c.image);
        EXPECT_EQ(max, c.max) << c.image.width();
        EXPECT_EQ(min, c.min) << c.image.width();
    }
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window = new GWGlintwellWindow();
        window->show();
    }
    void TearDown() override { delete window; }
    GWGlintwellWindow* window = nullptr;
};

TEST_F(MainWindow, OpenModeIsFixedAt452x440WithAllCornersAt6) {
    EXPECT_EQ(window->size(), QSize(452, 440));
    EXPECT_EQ(window->minimumSize(), QSize(452, 440));
    EXPECT_EQ(window->maximumSize(), QSize(452, 440));
    const auto& r = window->contentView()->roundParams();
    EXPECT_EQ(r.corners, 15u);
    EXPECT_TRUE(GWSCornerRadiiIsEqual(r.radii, GWSMakeCornerRadii(6, 6, 6, 6)));
    EXPECT_FALSE(window->titlebarContainer()->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(MainWindow, ModesSetSizeCornersTitleBarAndDragging) {
    auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(nullptr);
    window->setTitleBarView(bar);
    window->changeSizeMode(GWExportViewMode_SingleView, false);
    EXPECT_EQ(window->size(), QSize(800, 600));
    EXPECT_TRUE(GWSCornerRadiiIsEqual(window->contentView()->roundParams().radii, GWSMakeCornerRadii(6, 6, 30, 6)));
    EXPECT_TRUE(window->titlebarContainer()->isVisible());
    EXPECT_FALSE(window->isShowImportMoreButton());
    EXPECT_TRUE(window->isMovableByWindowBackground());

    window->changeSizeMode(GWExportViewMode_MultipleView, false);
    const QRect visible = window->screen()->availableGeometry();
    const QSize gallery(std::min(1008, visible.width()), std::min(36 + 724, visible.height()));
    EXPECT_EQ(window->size(), gallery);
    EXPECT_EQ(window->minimumSize(), gallery);
    EXPECT_TRUE(window->isShowImportMoreButton());
    EXPECT_FALSE(window->isMovableByWindowBackground());
    EXPECT_EQ(window->animatableViews().at(kGWGalleryViewControllerCollectionViewKey), bar->importMoreButton());

    // A mode outside the three leaves size, limits and corners alone.
    const QSize before = window->size();
    window->changeSizeMode(3, false);
    EXPECT_EQ(window->size(), before);
    EXPECT_TRUE(GWSCornerRadiiIsEqual(window->contentView()->roundParams().radii, GWSMakeCornerRadii(6, 6, 30, 6)));
}

// How much the import-more button's title stands out from the ground around it: the summed
// difference in grey from the button's corner pixel.
double importMoreInk(GWGlintwellWindow* window, GWGlintwellTopBarView* bar) {
    QWidget* button = bar->importMoreButton();
    const QImage img = window->grab(QRect(button->mapTo(window, QPoint(0, 0)), button->size())).toImage();
    const int ground = qGray(img.pixel(0, 0));
    double ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ink += std::abs(qGray(img.pixel(x, y)) - ground);
    return ink;
}

// The window's import-more switch is the button's own: switched off, the button reads off,
// draws its title dimmed and takes no click; switched on, all of it comes back.
TEST_F(MainWindow, ImportMoreButtonSwitchedThroughTheWindowDimsAndIgnoresClicks) {
    auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(nullptr);
    struct Delegate : QObject, GWGlintwellTopBarViewDelegate {
        int clicks = 0;
        void didClickImportMoreButton(GWGlintwellTopBarView*) override { ++clicks; }
    } delegate;
    bar->setDelegate(&delegate);
    window->setTitleBarView(bar);
    window->changeSizeMode(GWExportViewMode_MultipleView, false);
    QWidget* button = bar->importMoreButton();
    ASSERT_TRUE(button->isVisible());
    const double shown = importMoreInk(window, bar);
    ASSERT_GT(shown, 0);

    window->setImportMoreButtonEnabled(false);
    EXPECT_FALSE(window->importMoreButtonEnabled());
    EXPECT_FALSE(bar->importMoreButton()->buttonEnabled());
    // The title at 0.4 of its opacity.
    EXPECT_LT(importMoreInk(window, bar), shown * 0.6);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(delegate.clicks, 0);

    window->setImportMoreButtonEnabled(true);
    EXPECT_TRUE(window->importMoreButtonEnabled());
    EXPECT_DOUBLE_EQ(importMoreInk(window, bar), shown);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(delegate.clicks, 1);
}

TEST_F(MainWindow, TitleBarViewSetTwiceChangesNothingAndNullRemovesIt) {
    auto* bar = GWGlintwellTopBarView::topBarViewWithOwner(nullptr);
    window->setTitleBarView(bar);
    EXPECT_EQ(bar->parentWidget(), window->titlebarContainer());
    window->setTitleBarView(bar);
    EXPECT_EQ(window->titleBarView(), bar);
    window->setTitleBarView(nullptr);
    EXPECT_EQ(window->titleBarView(), nullptr);
    EXPECT_EQ(bar->parentWidget(), nullptr);
}

TEST_F(MainWindow, FittingToAPhotoSizesTheWindowToItsMaximumCentred) {
    window->setSizeMode(GWExportViewMode_SingleView);
    window->updateWithContentSize(QSizeF(6000, 4000), false);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QSize fitted = GWGlintwellWindow::fitWindowSizeFromImageSize({6000, 4000}, screen);
    const auto [min, max] = GWGlintwellWindow::minMaxSize(fitted, 1.5, {6000, 4000});
    // No smaller than the open screen, which a small screen's fit can be (480 x 320 at 800 x 600).
    const QSize available = window->screen()->availableGeometry().size();
    EXPECT_EQ(window->size(), max.expandedTo(QSize(452, 440).boundedTo(available)));
    EXPECT_LE(window->minimumWidth(), window->maximumWidth());
    EXPECT_EQ(window->geometry().center(), window->screen()->availableGeometry().center());
}

// A very tall or very wide photo: the rule's maximum (twice the photo, the fit times its
// scale) falls below what the controls need, and the window took it (180 x 1080 for a
// 1000 x 6000 photo on a 1920 x 1080 screen). The window keeps the open screen's room at
// least, within the screen, and cannot be made smaller.
TEST_F(MainWindow, AVeryTallOrWidePhotoKeepsRoomForTheControls) {
    const QSize available = window->screen()->availableGeometry().size();
    const QSize controls = QSize(452, 440).boundedTo(available);
    for (const QSizeF photo : {QSizeF(1000, 6000), QSizeF(6000, 1000), QSizeF(200, 8000)}) {
        SCOPED_TRACE(std::to_string(int(photo.width())) + "x" + std::to_string(int(photo.height())));
        window->setSizeMode(GWExportViewMode_SingleView);
        window->updateWithContentSize(photo, false);
        EXPECT_GE(window->width(), controls.width());
        EXPECT_GE(window->height(), controls.height());
        EXPECT_GE(window->minimumWidth(), controls.width());
        EXPECT_GE(window->minimumHeight(), controls.height());
        EXPECT_LE(window->width(), available.width());
        EXPECT_LE(window->height(), available.height());
    }
}

TEST_F(MainWindow, SavedStateComesBack) {
    window->saveCurrentWindowState();
    window->changeSizeMode(GWExportViewMode_SingleView, false);
    window->restoreWindowStateAnimated(false);
    EXPECT_EQ(window->sizeMode(), GWExportViewMode_Open);
    EXPECT_EQ(window->size(), QSize(452, 440));
    EXPECT_EQ(window->maximumSize(), QSize(452, 440));
}

TEST(WindowFrameAnimator, StepsTowardTheTargetCentredAndEndsOnIt) {
    const QRect initial(0, 0, 400, 300), target(0, 0, 800, 600), screen(100, 50, 1440, 900);
    int lastWidth = 0;
    for (uint64_t n = 0; n <= 10; ++n) {
        const QRect r = GWGlintwellWindowAnimator::calculateWindowRect(initial, target, screen, n, 10);
        EXPECT_GE(r.width(), lastWidth);
        lastWidth = r.width();
        EXPECT_EQ(r.center().x(), screen.center().x()) << n;
    }
    EXPECT_EQ(GWGlintwellWindowAnimator::calculateWindowRect(initial, target, screen, 10, 10).size(), target.size());
    // Shrinking moves down as steadily.
    EXPECT_EQ(GWGlintwellWindowAnimator::calculateWindowRect(target, initial, screen, 5, 10).size(), QSize(600, 450));
}

TEST(WindowFrameAnimator, RunsOnTheAnimationClockAndZeroDurationChangesNothing) {
    QWidget* w = uitest::makeWindow(400, 300);
    const QRect start = w->geometry();
    GWGlintwellWindowAnimator still(w);
    bool stillDone = false;
    int steps = 0;
    still.animateFrame(QRect(0, 0, 800, 600), 0, [&](double, QRect) { ++steps; }, [&] { stillDone = true; });
    ASSERT_TRUE(uitest::advanceUntil([&] { return stillDone; }, 200));
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(w->geometry(), start);

    GWGlintwellWindowAnimator animator(w);
    bool done = false;
    animator.animateFrame(QRect(0, 0, 600, 500), 0.3, {}, [&] { done = true; });
    ASSERT_TRUE(uitest::advanceUntil([&] { return done; }, 2000));
    EXPECT_EQ(w->size(), QSize(600, 500));
    EXPECT_EQ(w->geometry().center(), w->screen()->geometry().center());
    w->close();
}

TEST(AboutWindow, CreditsRowsVersionLineAndPlacement) {
    GWAboutWindowController about;
    about.setCredits({"Design", "Support"}, {{"Design", {"a@x", "b@x"}}, {"Support", {"c@x"}}});
    EXPECT_EQ(about.namesCount(), 3);
    EXPECT_EQ(about.titleForIndex(0), "Design");
    EXPECT_EQ(about.titleForIndex(1), "");
    EXPECT_EQ(about.titleForIndex(2), "Support");
    EXPECT_EQ(about.nameForIndes(1), "b@x");
    EXPECT_EQ(about.tableView()->rowCount(), 3);
    EXPECT_EQ(about.tableView()->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_TRUE(QRegularExpression(R"(^\S+ \d+\.\d+(\.\d+)? \(\d+\)$)").match(GWAboutWindowController::versionLine()).hasMatch())
        << GWAboutWindowController::versionLine().toStdString();

    const QRect frame(0, 0, 400, 300);
    EXPECT_EQ(GWAboutWindowController::originForWindow(frame, QRect(288, 162, 864, 576), {}), QPoint(520, 300));
    EXPECT_EQ(GWAboutWindowController::originForWindow(frame, QRect(-100, 0, 451, 300), {}), QPoint(-75, 0));
    EXPECT_EQ(GWAboutWindowController::originForWindow(frame, std::nullopt, QRect(0, 0, 1440, 900)), QPoint(520, 300));

    about.startForWindow(nullptr);
    EXPECT_TRUE(about.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&about, &escape);
    EXPECT_FALSE(about.isVisible());
}


// Nothing starts the automatic scroll: at every show the credits stand, those that fit in the
// middle of their area, taller ones from its top.
TEST(AboutWindow, CreditsStandStillAtEveryShow) {
    const std::vector<QString> few = {"a@x", "b@x"}, many = {"a@x", "b@x", "d@x", "e@x", "f@x"};
    for (const auto* names : {&few, &many}) {
        GWAboutWindowController about;
        about.setCredits({"Design", "Support"}, {{"Design", *names}, {"Support", {"c@x"}}});
        const double clip = about.clipView()->height(), rows = about.tableView()->verticalHeader()->length();
        const double resting = rows <= clip ? -(clip - rows) / 2 : 0;
        for (int show = 0; show < 2; ++show) {
            about.startForWindow(nullptr);
            uitest::advance(2000);
            EXPECT_FALSE(about.isAutoScrolEnabled());
            EXPECT_EQ(about.creditsOffset(), std::lround(resting)) << names->size();
            about.hide();
        }
    }
}

TEST(AboutWindow, CreditsScrollByThemselvesOnceStartedPauseForAManualScrollAndGoOn) {
    GWAboutWindowController about;
    // Taller than their visible area.
    about.setCredits({"Design", "Support"}, {{"Design", {"a@x", "b@x", "d@x", "e@x", "f@x"}}, {"Support", {"c@x"}}});
    about.startForWindow(nullptr);
    about.setupChangeScroll();
    about.cofigAutomaticScroll();
    uitest::advance(16);
    const double clip = about.clipView()->height();
    const double table = about.tableView()->height();
    ASSERT_TRUE(about.isAutoScrolEnabled());
    // The credits start just below the visible area and move one table and one clip height
    // per 10 seconds.
    EXPECT_NEAR(about.creditsOffset(), -clip, 4);
    uitest::advance(2000);
    EXPECT_NEAR(about.creditsOffset(), -clip + (table + clip) / 5, 4);

    // A wheel turn takes over; the credits stand until 1 second after the last turn.
    QWheelEvent wheel(QPointF(10, 10), QPointF(), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(about.clipView(), &wheel);
    EXPECT_FALSE(about.isAutoScrolEnabled());
    const double paused = about.creditsOffset();
    uitest::advance(600);
    QCoreApplication::sendEvent(about.clipView(), &wheel);
    const double turned = about.creditsOffset();
    EXPECT_GT(turned, paused);
    uitest::advance(900);
    EXPECT_EQ(about.creditsOffset(), turned);
    uitest::advance(300);
    EXPECT_TRUE(about.isAutoScrolEnabled());
    uitest::advance(500);
    EXPECT_GT(about.creditsOffset(), turned);

    // At the end of a pass the last row has left the visible area, and the credits start over.
    double highest = about.creditsOffset();
    bool restarted = false;
    for (int t = 0; t < 12000 && !restarted; t += 16) {
        uitest::advance(16);
        restarted = about.creditsOffset() < highest - clip / 2;
        highest = std::max(highest, about.creditsOffset());
    }
    EXPECT_TRUE(restarted);
    const int last = about.tableView()->rowCount() - 1;
    EXPECT_GE(highest, about.tableView()->rowViewportPosition(last) + about.tableView()->rowHeight(last) / 2.0 + clip / 2 - 4);

    // Hidden, the window does nothing.
    about.hide();
    const double hidden = about.creditsOffset();
    uitest::advance(2000);
    EXPECT_EQ(about.creditsOffset(), hidden);
    EXPECT_FALSE(about.isAutoScrolEnabled());
}

// The window's own credits, two contacts, fit their visible area: they stand whole in its
// middle and do not move (scrolling in from below, the Press row was cut in half for seconds
// after the window opened, and at its top edge on the way out).
TEST(AboutWindow, CreditsThatFitStandWholeAndStill) {
    GWAboutWindowController about;
    about.startForWindow(nullptr);
    const QTableWidget* table = about.tableView();
    const int clip = about.clipView()->height();
    ASSERT_EQ(table->rowCount(), 2);
    const QRect area(about.clipView()->geometry().x() + 110, about.clipView()->geometry().y(),
                     about.clipView()->width() - 110, clip);
    for (int t = 0; t <= 12000; t += 400) {
        SCOPED_TRACE(std::to_string(t) + " ms");
        for (int row = 0; row < table->rowCount(); ++row) {
            const int top = table->y() + table->rowViewportPosition(row);
            EXPECT_GE(top, 0) << "row " << row;
            EXPECT_LE(top + table->rowHeight(row), clip) << "row " << row;
        }
        // On the grab: two lines of text in the names' column, neither touching the area's
        // top or bottom edge.
        const QImage shot = uitest::grabImage(&about).copy(area);
        const auto lines = screentest::lightTextRows(shot);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_GT(lines.front().first, 0);
        EXPECT_LT(lines.back().second, shot.height() - 1);
        uitest::advance(400);
    }
    EXPECT_FALSE(about.isAutoScrolEnabled());
    about.hide();
}

TEST(AboutWindow, RoundedLikeTheOtherWindowsInOneFontFamily) {
    GWAboutWindowController about;
    about.startForWindow(nullptr);
    const QImage shot = uitest::grabImage(&about);
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(shot.pixel(about.width() - 1, about.height() - 1)), 0);
    EXPECT_EQ(qAlpha(shot.pixel(6, 6)), 255);
    auto* shape = findFirstChildWithType<GWRoundedView>(&about);
    ASSERT_NE(shape, nullptr);
    EXPECT_TRUE(shape->hasMask());
    // Headings and credit rows share the display family.
    const QString family = QFontInfo(about.versionLable()->font()).family();
    EXPECT_TRUE(family.startsWith("Inter")) << family.toStdString();
    EXPECT_EQ(QFontInfo(about.tableView()->font()).family(), family);
    about.hide();
}

}  // namespace
}  // namespace gw
