/*
 * Drives the quick preview window through opening, stepping, changing lists and hiding, with its
 * photo screen replaced by one that only records. The fixture installs a factory that notes the
 * flag it is given and hands out recording screens, which all write into one log, while a
 * recording delegate counts the callbacks. Tests open the window from a small rectangle and then
 * run the animation clock past the frame animation, because a step asked for during it is dropped.
 * The factory is set on the class, not on a controller, so it goes in before the controller is
 * made and comes out after it is gone.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/GWPhotoSizes.h"
#include "gallery_test_support.h"
#include "screens/window/GWGlintwellWindow.h"
#include "screens/GWQuickPreviewWindowController.h"
#include "ui/GWMainQueueBinding.h"
#include "ui/GWTopBar.h"
#include "ui/ui_test_support.h"

namespace gw {
namespace {

using namespace gallerytest;

// Records what the preview asks of its screen; its view is a plain widget.
struct ScreenLog {
    // Paths in the order asked for, across the screens of one test, so a sequence of steps can be
    // compared as a whole.
    std::vector<std::string> shown;
    int cancelled = 0;
    // One entry for each screen the factory makes.
    std::vector<bool> hideExportButton;
};

// The log belongs to the fixture and must outlive the screens, which write to it through a plain
// pointer.
class RecordingScreen : public GWQuickPreviewSingleImageScreen {
public:
    explicit RecordingScreen(ScreenLog* log) : log_(log), view_(new QWidget) {}
    // A Qt parent may have destroyed the view already. The QPointer is null then and deleting null
    // does nothing, so the view is deleted once either way.
    ~RecordingScreen() override { delete view_.data(); }
    QWidget* view() override { return view_; }
    void cancelStateTransition() override { ++log_->cancelled; }
    void updateWithOriginalImagePath(const std::string& path) override { log_->shown.push_back(path); }
    void updateWithProcessedImagePath(const std::string&) override {}

private:
    ScreenLog* log_;
    QPointer<QWidget> view_;
};

class RecordingDelegate : public GWQuickPreviewWindowControllerDelegate {
public:
    int willShow = 0, willHide = 0, startOver = 0;
    void quickPreviewWillShow(GWQuickPreviewWindowController*) override { ++willShow; }
    void quickPreviewWillHide(GWQuickPreviewWindowController*) override { ++willHide; }
    void quickPreviewClickStartOverMenuItem(GWQuickPreviewWindowController*) override { ++startOver; }
};

class QuickPreviewTest : public ::testing::Test {
protected:
    // A skip returns from here with the controller still null. TearDown runs all the same and
    // copes with that.
    void SetUp() override {
        if (!fixturesPresent()) GTEST_SKIP() << "fixture photos are missing";
        // The lambda holds this fixture's address, so it must not stay installed after the test.
        GWQuickPreviewWindowController::setSingleImageScreenFactory([this](bool hide) {
            log.hideExportButton.push_back(hide);
            return std::make_unique<RecordingScreen>(&log);
        });
        controller = std::make_unique<GWQuickPreviewWindowController>();
        controller->setDelegate(&delegate);
    }
    void TearDown() override {
        // The controller goes first, while the log and the delegate it may still reach are alive.
        controller.reset();
        GWQuickPreviewWindowController::setSingleImageScreenFactory(nullptr);
    }
    // The extra 50 ms carry the clock past the end of the frame animation, so the next step is
    // accepted.
    void settle() { uitest::advance(GWQuickPreviewWindowController::kFrameAnimationMs + 50); }
    void open(std::vector<std::string> paths) {
        controller->setImagePaths(paths);
        controller->setSelectedIdx(0);
        controller->showFromRect(QRect(100, 100, 198, 132), nullptr);
        settle();
    }

    // Declared before the controller, so destroyed after it.
    ScreenLog log;
    RecordingDelegate delegate;
    std::unique_ptr<GWQuickPreviewWindowController> controller;
};

TEST_F(QuickPreviewTest, SteppingWrapsRoundInBothDirections) {
    open({kAstronaut, kCoffee, kChelsea});
    EXPECT_FALSE(controller->hidden());
    EXPECT_EQ(delegate.willShow, 1);
    EXPECT_EQ(controller->window()->windowTitle(), "astronaut.png");
    // From index 0 of three photos a step back lands on 2; the step forward from 2 lands on 0
    // again.
    controller->showPrevImage();
    EXPECT_EQ(controller->selectedIdx(), 2);
    EXPECT_EQ(controller->selectedPath(), kChelsea);
    settle();
    controller->showNextImage();
    EXPECT_EQ(controller->selectedIdx(), 0);
    settle();
    controller->showNextImage();
    EXPECT_EQ(controller->selectedIdx(), 1);
    // Each photo got a fresh screen; the one before had its transitions cancelled.
    EXPECT_EQ(log.shown, (std::vector<std::string>{kAstronaut, kChelsea, kAstronaut, kCoffee}));
    EXPECT_EQ(log.cancelled, 4);
    // Outside plug-in mode the screen keeps its export controls.
    for (bool hide : log.hideExportButton) EXPECT_FALSE(hide);
}

TEST_F(QuickPreviewTest, StepsAreIgnoredWhileTheWindowResizes) {
    controller->setImagePaths({kAstronaut, kCoffee});
    controller->setSelectedIdx(0);
    controller->showFromRect(QRect(100, 100, 198, 132), nullptr);
    // There is no settle after showing, so the opening animation is still running and the step
    // below must leave the index at 0.
    ASSERT_TRUE(controller->animatesResize());
    controller->showNextImage();
    EXPECT_EQ(controller->selectedIdx(), 0);
    settle();
    EXPECT_FALSE(controller->animatesResize());
    controller->showNextImage();
    EXPECT_EQ(controller->selectedIdx(), 1);
}

TEST_F(QuickPreviewTest, ANewListStartsAtItsFirstPhotoAndAShortListGivesNoPath) {
    open({kAstronaut, kCoffee, kChelsea});
    controller->setSelectedIdx(2);
    settle();
    // Changing the list puts the index back from 2 to 0. setImagePaths, used further down, keeps
    // it: index 1 with a list of one photo gives an empty path and a 0 x 0 size.
    controller->changeImagePaths({kCoffee, kChelsea});
    EXPECT_EQ(controller->selectedIdx(), 0);
    EXPECT_EQ(controller->selectedPath(), kCoffee);
    settle();
    controller->setSelectedIdx(1);
    controller->setImagePaths({kAstronaut});  // shorter than the index
    EXPECT_EQ(controller->selectedPath(), "");
    EXPECT_EQ(controller->selectedImageSize(), (Size{0, 0}));
}

TEST_F(QuickPreviewTest, WindowFitsThePhotoAroundTheScreenCentre) {
    // coffee is 600 x 400: fitted into 2000 x 2000 it is 2000 x 1334. The size is the one the
    // photos' check read off the GUI thread.
    GWPhotoSizes::readSizeForPath(kCoffee);
    controller->setImagePaths({kCoffee});
    // The height is 400 * 2000 / 600 = 1333.3, taken up to 1334.
    EXPECT_EQ(controller->selectedImageSize(), (Size{2000, 1334}));
    // A landscape photo takes 1/2.5 of the screen's width; a portrait one 1/1.5 of its height;
    // never more than twice the photo.
    EXPECT_EQ(GWGlintwellWindow::fitWindowSizeFromImageSize({1500, 1000}, {1440, 900}), QSize(576, 384));
    // The height is 900 / 1.5 = 600, and the width follows the photo's shape: 600 * 1000 / 1500 =
    // 400.
    EXPECT_EQ(GWGlintwellWindow::fitWindowSizeFromImageSize({1000, 1500}, {1440, 900}), QSize(400, 600));
    // 1440 / 2.5 would give a width of 576, but twice the photo is 200 x 100, so that limit
    // decides.
    EXPECT_EQ(GWGlintwellWindow::fitWindowSizeFromImageSize({100, 50}, {1440, 900}), QSize(200, 100));
    // A photo without a size gives an invalid QSize, not a 0 x 0 one.
    EXPECT_EQ(GWGlintwellWindow::fitWindowSizeFromImageSize({0, 0}, {1440, 900}), QSize());

    controller->setSelectedIdx(0);
    controller->showFromRect(QRect(100, 100, 198, 132), nullptr);
    EXPECT_EQ(controller->window()->geometry(), QRect(100, 100, 198, 132));  // grows from the cell
    settle();
    const QRect screen = controller->window()->screen()->geometry();
    const QSize expected = GWGlintwellWindow::fitWindowSizeFromImageSize(
        {2000, 1334}, QGuiApplication::primaryScreen()->geometry().size());
    const QRect frame = controller->window()->geometry();
    EXPECT_EQ(frame.size(), expected);
    // Each half is divided as an integer by itself, as the window's position must be: a frame 576
    // wide on a screen 1440 wide starts at 720 - 288 = 432.
    EXPECT_EQ(frame.x(), screen.x() + screen.width() / 2 - expected.width() / 2);
    EXPECT_EQ(frame.y(), screen.y() + screen.height() / 2 - expected.height() / 2);
    // The title bar shows the window buttons but neither title, resize nor minimise.
    EXPECT_FALSE(controller->titleBar()->showTitle());

    // Shown from a main window off the screen's middle, it still lands in the screen's middle.
    controller->hideToRect(QRect(100, 100, 198, 132));
    settle();
    QWidget appWindow;
    appWindow.setGeometry(40, 60, 600, 400);
    controller->showFromRect(QRect(100, 100, 198, 132), &appWindow);
    settle();
    EXPECT_EQ(controller->window()->geometry(), frame);
}

TEST_F(QuickPreviewTest, HidingClosesAtOnceAndTellsTheDelegateTwice) {
    open({kAstronaut, kCoffee});
    controller->hideToRect(QRect(100, 100, 198, 132));
    // Checked without settling: the hidden state and the closed window must not wait for an
    // animation.
    EXPECT_TRUE(controller->hidden());
    EXPECT_FALSE(controller->window()->isVisible());
    // Once from hiding, once from the window closing.
    EXPECT_EQ(delegate.willHide, 2);
    controller->onStartOverMenuItem();
    EXPECT_EQ(delegate.startOver, 1);
}

}  // namespace
}  // namespace gw
