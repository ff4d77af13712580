// The desktop entry installed with the program is one the launcher can start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/GWLauncher.h"

namespace gw::bridge {
namespace {

TEST(ShippedDesktopEntry, StartsTheProgramWithTheFilesTheLauncherAppends) {
    const std::string path = std::string(GW_TEST_DATA_DIR) + "/../../src/main/com.glintwell.na.desktop";
    const auto application = readDesktopFile(path);
    ASSERT_TRUE(application.has_value()) << path;
    EXPECT_EQ(application->command, (std::vector<std::string>{"glintwell"}));
    EXPECT_EQ(application->identifier, "com.glintwell.na");
}

}  // namespace
}  // namespace gw::bridge
