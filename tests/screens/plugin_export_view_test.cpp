// Plug-in mode's export bar offscreen over a real plug-in controller: the DONE button and its
// translucency while the photo is processed, DONE and the Apply item starting the write-back,
// the items disabled while it runs, and the end of the panel ending plug-in mode.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>

#include "plugin_test_support.h"
#include "screens/GWMenuController.h"
#include "screens/plugin/GWPluginExportViewController.h"
#include "ui/ui_test_support.h"

using namespace gw;
using gw::uitest::advance;

namespace {

// The base fixture supplies the controller and the list of posted names; this one adds a window
// and the panel over them.
struct PluginPanel : gw::testing::PluginModeFixture {
    QWidget* window = uitest::makeWindow(864, 576);
    // Becomes null by itself once the panel is deleted, whether by a test or otherwise.
    QPointer<GWPluginExportViewController> panel;

    PluginPanel() {
        panel = GWPluginExportViewController::create(window);
        panel->setExportManager(controller);
        advance(700);
    }
    ~PluginPanel() override {
        // This body runs before the base fixture is taken down, so views waiting for deletion go
        // while the controller still exists.
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Gives null when the panel's first view is of another type, which the first test checks
    // before using it.
    GWPluginDoneBeginView* done() { return qobject_cast<GWPluginDoneBeginView*>(panel->exportBeginView()); }
};

TEST_F(PluginPanel, DoneIsTranslucentAndInactiveWhileThePhotoIsProcessed) {
    ASSERT_TRUE(done());
    EXPECT_EQ(done()->actionButton()->title(), "DONE");
    EXPECT_EQ(done()->actionButton()->size(), QSize(123, 44));
    // Opacity and clicks change together, and both are read without moving the animation clock, so
    // the change must be immediate.
    panel->setExportControlsEnabled(false, true);
    EXPECT_DOUBLE_EQ(done()->actionButton()->alphaValue(), 0.3);
    EXPECT_FALSE(done()->userInteractionEnabled());
    panel->setExportControlsEnabled(true, false);
    EXPECT_DOUBLE_EQ(done()->actionButton()->alphaValue(), 1.0);
    EXPECT_TRUE(done()->userInteractionEnabled());
    EXPECT_EQ(panel->exportInProgressView()->titleLabel()->title(), "SAVING COPY TO LIGHTROOM");
}

TEST_F(PluginPanel, DoneStartsTheWriteBackAndTheItemsWaitForIt) {
    QAction* apply = GWMenuController::itemWithTitle("Apply", "applyPlugin", nullptr, window);
    QAction* cancel = GWMenuController::itemWithTitle("Cancel", "cancelPlugin", nullptr, window);
    EXPECT_TRUE(panel->validateMenuItem(apply));
    EXPECT_TRUE(panel->validateMenuItem(cancel));

    // Calls the panel's handler directly with the view as sender, so the test does not depend on
    // where the button lies.
    panel->exportActionedBasicViewDidClickActionButton(done());
    ASSERT_TRUE(controller->isProcessing());
    mainQueue().drain();  // the panel hears the export start
    advance(1500);        // and shows its progress
    EXPECT_EQ(panel->currentState(), uint64_t(GWExportStateInProgress));
    EXPECT_FALSE(panel->validateMenuItem(apply));
    EXPECT_FALSE(panel->validateMenuItem(cancel));
    // Starting the write-back announces nothing; names go out only when plug-in mode is ended.
    EXPECT_TRUE(posted.empty());
}

TEST_F(PluginPanel, TheItemsReachTheControllerWhileThePanelExistsAndItsEndCancels) {
    NotificationCenter::defaultCenter().post(kGWApplyPluginNotificationName);
    EXPECT_TRUE(controller->isProcessing());
    // Ending the panel during a write cancels it and posts the cancel name and then the OK name.
    panel->finishExport();
    EXPECT_FALSE(controller->isProcessing());
    EXPECT_EQ(posted, (std::vector<std::string>{kGWPluginTerminationCancelNotification,
                                                kGWPluginTerminationOKNotification}));
    // The panel goes before its window here. The next post must then leave the controller idle,
    // which shows that the panel's listening ended with it.
    delete panel.data();
    NotificationCenter::defaultCenter().post(kGWApplyPluginNotificationName);
    EXPECT_FALSE(controller->isProcessing());
}

}  // namespace
