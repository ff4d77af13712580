// Plug-in mode's Apply and Cancel items reach the plug-in controller through their
// notifications while the export bar's commands exist, and the items are disabled while the
// results are being written.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/GWIManager.h"
#include "app/GWPluginController.h"
#include "app/image_manager_test_support.h"
#include "platform/queue.h"
#include "platform/services/GWSPluginModeManager.h"
#include "screens/plugin/GWPluginExportCommands.h"

using namespace gw;

namespace {

// The order of the members matters: the manager's stores and the photo's path are built from the
// scratch folder, so it comes first and is destroyed last. The mode likewise outlives the
// controller that is given it.
struct PluginCommands : ::testing::Test {
    gw::testing::ScratchHome home;
    std::shared_ptr<GWIManager> manager = GWIManager::create(gw::testing::freshStores(home.path()));
    std::filesystem::path photo = home.path() / "edit.jpg";
    std::unique_ptr<GWSPluginModeManager> mode;
    std::vector<std::string> posted;
    std::shared_ptr<GWPluginController> controller;

    PluginCommands() {
        // The plug-in works on a copy, so the shared test photo is never the file being edited.
        std::filesystem::copy_file(gw::testing::facePhotos().at(0), photo);
        mode = std::make_unique<GWSPluginModeManager>(
            std::vector<std::string>{photo.string(), "-GWLightroomPluginOwner", "-GWPluginMode"});
        GWPluginController::Environment environment;
        // Names are written down instead of being sent to other processes, and true is returned
        // for each.
        environment.postDistributedNotification = [this](const std::string& name) {
            posted.push_back(name);
            return true;
        };
        controller = GWPluginController::create(manager, environment, *mode);
        manager->ipQueue().setSuspended(true);  // the export stays under way until cancelled
    }
    ~PluginCommands() override {
        // The queue is resumed before the wait, because operations in a suspended queue would not
        // start and could not finish. The drain then runs what was left for the main queue while
        // the members still exist.
        manager->ipQueue().setSuspended(false);
        gw::testing::cancelAndWaitForImageManager(*manager);
        mainQueue().drain();
    }
};

TEST_F(PluginCommands, ApplyAndCancelItemsDriveTheControllerAndAreDisabledWhileItWrites) {
    GWPluginExportCommands commands(controller);
    EXPECT_TRUE(commands.validateMenuItem(true, false));
    EXPECT_TRUE(commands.validateMenuItem(false, true));
    // With neither flag set the answer is false even while nothing is being written.
    EXPECT_FALSE(commands.validateMenuItem(false, false));

    NotificationCenter::defaultCenter().post(kGWApplyPluginNotificationName);
    ASSERT_TRUE(controller->isProcessing());
    EXPECT_FALSE(commands.validateMenuItem(true, true));
    EXPECT_FALSE(commands.validateMenuItem(false, true));

    NotificationCenter::defaultCenter().post(kGWCancelPluginNotificationName);
    EXPECT_FALSE(controller->isProcessing());
    // The order counts as well: the cancel name goes out first and the OK name after it.
    EXPECT_EQ(posted, (std::vector<std::string>{kGWPluginTerminationCancelNotification,
                                                kGWPluginTerminationOKNotification}));
    EXPECT_EQ(mode->outcome(), GWSPluginModeManager::Outcome::Cancelled);
}

TEST_F(PluginCommands, WithoutTheExportBarTheItemsDoNothing) {
    { GWPluginExportCommands commands(controller); }
    NotificationCenter::defaultCenter().post(kGWApplyPluginNotificationName);
    NotificationCenter::defaultCenter().post(kGWCancelPluginNotificationName);
    EXPECT_FALSE(controller->isProcessing());
    EXPECT_TRUE(posted.empty());
    // The Cancel post had no effect either: plug-in mode is still on.
    EXPECT_TRUE(mode->isPluginMode());
}

}  // namespace
