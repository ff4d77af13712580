// Plug-in mode's Apply and Cancel items reach the plug-in controller through their
// notifications while the export bar's commands exist, and the items are disabled while the
// results are being written.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugin_test_support.h"
#include "screens/GWMenuController.h"
#include "screens/plugin/GWPluginExportCommands.h"

using namespace gw;

namespace {

using PluginCommands = gw::testing::PluginModeFixture;

TEST_F(PluginCommands, ApplyAndCancelItemsDriveTheControllerAndAreDisabledWhileItWrites) {
    GWPluginExportCommands commands(controller);
    EXPECT_TRUE(commands.validateMenuItem(true, false));
    EXPECT_TRUE(commands.validateMenuItem(false, true));
    EXPECT_FALSE(commands.validateMenuItem(false, false));

    NotificationCenter::defaultCenter().post(kGWApplyPluginNotificationName);
    ASSERT_TRUE(controller->isProcessing());
    EXPECT_FALSE(commands.validateMenuItem(true, true));
    EXPECT_FALSE(commands.validateMenuItem(false, true));

    NotificationCenter::defaultCenter().post(kGWCancelPluginNotificationName);
    EXPECT_FALSE(controller->isProcessing());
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
    EXPECT_TRUE(mode->isPluginMode());
}

}  // namespace
