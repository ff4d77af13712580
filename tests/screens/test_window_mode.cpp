/*
 * Checks how a photo count picks the window's view mode and which name the log gives each mode
 * number, with one value on either side of the valid range 0 to 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "screens/GWScreenProtocols.h"

namespace gw {
namespace {

TEST(WindowMode, ModeFollowsThePhotoCount) {
    // The step from single to multiple view lies between 1 and 2.
    const struct { size_t count; int64_t mode; } cases[] = {
        {0, GWExportViewMode_Open}, {1, GWExportViewMode_SingleView},
        {2, GWExportViewMode_MultipleView}, {500, GWExportViewMode_MultipleView}};
    for (const auto& c : cases) EXPECT_EQ(viewModeFromPathsCount(c.count), c.mode) << c.count;
}

TEST(WindowMode, LogNamesAndNoneOutsideTheModes) {
    EXPECT_EQ(std::string(viewModeLogName(0)), "GWExportViewMode_Open");
    EXPECT_EQ(std::string(viewModeLogName(1)), "GWExportViewMode_SingleView");
    EXPECT_EQ(std::string(viewModeLogName(2)), "GWExportViewMode_MultipleView");
    EXPECT_EQ(std::string(viewModeLogName(-1)), "None");
    EXPECT_EQ(std::string(viewModeLogName(3)), "None");
}

}  // namespace
}  // namespace gw
