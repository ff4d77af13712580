// The single-photo screen on real photos: the blurred copy with the dots and phase texts
// while the photo is processed, then the compare with the EXPORT pill; the export state from
// its panel and the exporting state; an answer for another photo ignored; a photo that
// cannot be read locks the panel instead of offering an export that would fail.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

#include "gallery_test_support.h"
#include "screens/export/GWExportBeginView.h"
#include "screens/export/GWExportSingleImageViewController.h"
#include "ui/ui_test_support.h"

using namespace gw;
using namespace gw::gallerytest;

namespace {

class SingleImageScreen : public PhotosTest {
protected:
    void SetUp() override {
        PhotosTest::SetUp();
        // A skip in the base class returns only from the base's SetUp, so it has to be asked about
        // here before anything is built.
        if (IsSkipped()) return;
        window = uitest::makeWindow(864, 576);
        screen = GWExportSingleImageViewController::initWithOriginalImage({}, window);
        screen->setGeometry(0, 0, 864, 576);
    }
    void TearDown() override {
        uitest::advance(1500);  // the fades end, so none outlives the test
        // After a skip the window is null, and deleting null does nothing.
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Runs the event loop and the animation clock until fn() holds.
    bool settleUntil(const std::function<bool()>& fn) {
        // Each try moves the animation clock 50 ms before asking, so fades make progress while
        // answers from the photo work are awaited.
        return waitFor([&] {
            uitest::advance(50);
            return fn();
        });
    }
    // Looked up afresh at each call, so a test does not hold on to a view the panel may have
    // replaced; null when the panel's begin view is of another class.
    GWExportBeginView* begin() { return qobject_cast<GWExportBeginView*>(screen->exportViewController()->exportBeginView()); }

    QWidget* window = nullptr;
    GWExportSingleImageViewController* screen = nullptr;
};

TEST_F(SingleImageScreen, ProcessingShowsTheBlurredCopyWithDotsAndPhasesThenTheCompareWithTheExportPill) {
    screen->updateWithOriginalImagePath(kCoffee);
    // The state changes within the call itself; the blurred picture comes later and is waited for
    // further down.
    EXPECT_EQ(screen->currentState(), uint64_t(GWExportImageViewControllerState_Processing));
    EXPECT_EQ(screen->blurredPreview()->parentWidget(), screen);
    EXPECT_DOUBLE_EQ(screen->blurredPreview()->contentScale(), 1.08);
    EXPECT_EQ(screen->loadingAnimationView()->parentWidget(), screen->blurredPreview());
    EXPECT_EQ(screen->loadingAnimationView()->dotsCount(), 104u);
    // The text sits in the dots view, which sits in the blurred copy, so taking the blurred copy
    // off the screen takes all three away.
    EXPECT_EQ(screen->loadingLabelView()->parentWidget(), screen->loadingAnimationView());
    EXPECT_TRUE(screen->loadingLabelView()->isRunning());
    EXPECT_EQ(screen->loadingLabelView()->stringValue(), "Analyzing Image...");
    EXPECT_EQ(screen->loadingLabelView()->phasesDescriptions().last(), "Doing Magic...");
    EXPECT_FALSE(screen->curtainEnabled());
    // The panel is there but shut while the photo is processed.
    ASSERT_TRUE(begin());
    EXPECT_FALSE(begin()->userInteractionEnabled());
    EXPECT_DOUBLE_EQ(begin()->exportMenu()->alphaValue(), 0.3);
    ASSERT_TRUE(settleUntil([&] { return !screen->blurredPreview()->image().isNull(); }));

    screen->updateWithProcessedImagePath(kCoffee);
    // Processed is reached before the reveal has ended, so the curtain and the pill are checked
    // only after the second wait, for the dots to go.
    ASSERT_TRUE(settleUntil([&] { return screen->currentState() == GWExportImageViewControllerState_Processed; }));
    EXPECT_FALSE(screen->processedImage().isNull());
    EXPECT_FALSE(screen->originalImage().isNull());
    ASSERT_TRUE(settleUntil([&] { return !screen->hasLoadingAnimationView(); }));  // the reveal ended
    // No parent means the blurred copy was taken off the screen, not destroyed: the screen still
    // hands it out, and an export puts it back.
    EXPECT_EQ(screen->blurredPreview()->parentWidget(), nullptr);
    EXPECT_TRUE(screen->curtainEnabled());
    EXPECT_DOUBLE_EQ(screen->splitFactor(), 1.0 / 3.0);
    EXPECT_EQ(screen->exportViewController()->parentWidget(), screen);
    EXPECT_EQ(begin()->exportMenu()->collapsedTitle(), "EXPORT");
    EXPECT_TRUE(begin()->userInteractionEnabled());
    EXPECT_DOUBLE_EQ(begin()->exportMenu()->alphaValue(), 1.0);
    EXPECT_EQ(screen->exportControllerPathsToShare(), std::vector<std::string>{kCoffee});
}

TEST_F(SingleImageScreen, ExportStateComesFromThePanelAndAnExportShowsTheBlurredCopy) {
    screen->updateWithOriginalImagePath(kChelsea);
    screen->updateWithProcessedImagePath(kChelsea);
    ASSERT_TRUE(settleUntil([&] { return !screen->hasLoadingAnimationView(); }));
    GWExportViewController* panel = screen->exportViewController();
    EXPECT_EQ(screen->exportState(), panel->currentState());
    EXPECT_EQ(screen->exportState(), uint64_t(GWExportStateBegin));
    // Only the panel is told, yet the screen's export state must follow.
    panel->updateWithExportState(GWExportStateInProgress);
    EXPECT_EQ(screen->exportState(), uint64_t(GWExportStateInProgress));

    // 0.8 is away from the resting place of 1/3, so the wait below proves that starting an export
    // moves the divider back.
    screen->setSplitFactor(0.8);
    // The panel's callbacks are called by hand, so no export really runs and the test decides when
    // it starts and is cancelled.
    screen->exportControllerDidStart(panel);
    EXPECT_TRUE(screen->isProcessingImages());
    EXPECT_EQ(screen->currentState(), uint64_t(GWExportImageViewControllerState_Exporting));
    EXPECT_FALSE(screen->curtainEnabled());
    ASSERT_TRUE(settleUntil([&] { return screen->blurredPreview()->parentWidget() == screen; }));
    // Compared exactly, so the movement must end on 1.0 / 3.0 itself and not merely near it.
    ASSERT_TRUE(settleUntil([&] { return screen->splitFactor() == 1.0 / 3.0; }));

    screen->exportControllerDidCancel(panel);
    EXPECT_FALSE(screen->isProcessingImages());
    EXPECT_EQ(screen->currentState(), uint64_t(GWExportImageViewControllerState_Processed));
    // The state is back at once, but the curtain is usable only when both the dots and the
    // curtain's animation are gone.
    ASSERT_TRUE(settleUntil([&] { return !screen->hasLoadingAnimationView() && !screen->curtainAnimator(); }));
    EXPECT_TRUE(screen->curtainEnabled());
    EXPECT_EQ(screen->blurredPreview()->parentWidget(), nullptr);
}

// An export that fails at once (a share whose program gives up) is cancelled within the fade
// into the exporting state: the photo comes back once that fade ends, not the blurred copy for good.
TEST_F(SingleImageScreen, AnExportCancelledWithinItsFadeBringsThePhotoBack) {
    screen->updateWithOriginalImagePath(kChelsea);
    screen->updateWithProcessedImagePath(kChelsea);
    ASSERT_TRUE(settleUntil([&] { return !screen->hasLoadingAnimationView(); }));
    GWExportViewController* panel = screen->exportViewController();
    screen->exportControllerDidStart(panel);
    // 100 of the fade's 500 ms have passed, so the cancel arrives while the blurred copy is still
    // coming in.
    uitest::advance(100);  // the fade to the blurred copy runs (0.5 s)
    screen->exportControllerDidCancel(panel);
    EXPECT_EQ(screen->currentState(), uint64_t(GWExportImageViewControllerState_Processed));
    // All three must hold together: a blurred copy that stays on the screen would keep the first
    // from ever holding, and the wait would fail.
    EXPECT_TRUE(settleUntil([&] {
        return screen->blurredPreview()->parentWidget() == nullptr && !screen->hasLoadingAnimationView() &&
               !screen->curtainAnimator();
    }));
    EXPECT_TRUE(screen->curtainEnabled());
    EXPECT_TRUE(begin()->userInteractionEnabled());
}

TEST_F(SingleImageScreen, AnAnswerForAnotherPhotoChangesNothing) {
    bool cached = false;
    // Asking for the other photo once beforehand, and waiting for the answer, means the screen's
    // own request for it does not have to wait for a first processing.
    GWApp::instance()->getOrigAndProcImageForPath(kAstronaut, GWExportSingleImageViewController::kProcessedFitSize,
                                                  [&](const std::string&, const DisplayImage&, const DisplayImage&) {
                                                      cached = true;
                                                  });
    ASSERT_TRUE(waitFor([&] { return cached; }));
    screen->updateWithOriginalImagePath(kFaces);
    // The screen shows one photo and is told that another is ready, so the answer it gets does not
    // match its original path.
    screen->updateWithProcessedImagePath(kAstronaut);
    bool sentinel = false;  // asked after the screen's request, answered after it
    GWApp::instance()->getOrigAndProcImageForPath(kAstronaut, GWExportSingleImageViewController::kProcessedFitSize,
                                                  [&](const std::string&, const DisplayImage&, const DisplayImage&) {
                                                      sentinel = true;
                                                  });
    ASSERT_TRUE(waitFor([&] { return sentinel; }));
    // The condition never holds, so this wait runs to its bound and gives a wrongly accepted
    // answer time to show; its result is of no interest.
    waitFor([] { return false; }, 5);
    // Still processing, with the dots in place and no processed image: the screen goes on waiting
    // for its own photo.
    EXPECT_EQ(screen->currentState(), uint64_t(GWExportImageViewControllerState_Processing));
    EXPECT_TRUE(screen->processedImage().isNull());
    EXPECT_TRUE(screen->hasLoadingAnimationView());
    EXPECT_FALSE(screen->curtainEnabled());
}

TEST_F(SingleImageScreen, APhotoThatCannotBeEnhancedShowsAloneWithThePanelLocked) {
    QTemporaryDir dir;
    const std::string broken = dir.filePath("broken.jpg").toStdString();
    // The unnamed stream is closed at the end of this statement, so the whole text is on disk
    // before the screen is given the path.
    std::ofstream(broken) << "not a photo";
    screen->updateWithOriginalImagePath(broken);
    screen->updateWithProcessedImagePath(broken);
    ASSERT_TRUE(settleUntil([&] { return screen->currentState() == GWExportImageViewControllerState_Processed; }));
    // A failure ends in the Processed state too, so the state alone does not tell it from a
    // success; this flag does.
    EXPECT_TRUE(screen->processingFailed());
    // The curtain is also off while it is being animated, so it is checked only after the
    // animation, when off means there is nothing to compare.
    ASSERT_TRUE(settleUntil([&] { return !screen->curtainAnimator(); }));
    EXPECT_FALSE(screen->curtainEnabled());
    EXPECT_FALSE(begin()->userInteractionEnabled());
}

}  // namespace
