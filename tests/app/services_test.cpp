/*
 * Checks that a text key without a translation comes back unchanged and that the group container
 * id keeps the first value it is given.
 */
#include <gtest/gtest.h>

#include "image_manager_test_support.h"
#include "platform/services/GWServiceUtils.h"
#include "platform/services/GWServices.h"
#include "platform/paths.h"

namespace gw {
namespace {

TEST(ServicesFramework, UntranslatedKeyIsItsOwnTextAndContainerIdIsTakenOnce) {
    EXPECT_EQ(GWSLocalization::localizedStringForKey("No such key %@", "a comment"), "No such key %@");
    // The prefix of the application group; the group itself is registered once.
    EXPECT_EQ(GWServiceUtils::containerIdentifier(), "group");
    // The id outlives this test, so registering another one earlier in the same process would make
    // the check below fail.
    GWSRegUtils::setAppGroupContainerId("group.com.kestrova.glintwell");
    GWSRegUtils::setAppGroupContainerId("later.ignored");
    EXPECT_EQ(paths::groupContainerIdentifier(), "group.com.kestrova.glintwell");
    EXPECT_STREQ(kGWApplicationWillTerminateNotification, "kGWApplicationWillTerminateNotification");
}

}  // namespace
}  // namespace gw
