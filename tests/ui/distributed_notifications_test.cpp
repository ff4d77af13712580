// Host notifications on a real session bus (a private dbus-daemon): the signals a listener
// sees, their order, and a whole Apply and Cancel of plug-in mode on a real photo, checked by
// the listener and by the file's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/GWIManager.h"
#include "app/image_manager_test_support.h"
#include "platform/imaging/image_source.h"
#include "platform/queue.h"
#include "platform/services/GWSPluginModeManager.h"
#include "platform/services/GWShareManager.h"
#include "session_bus.h"
#include "ui/GWDistributedNotificationCenter.h"

using namespace gw;
namespace fs = std::filesystem;

namespace {

// Listens on the session bus while the program's own code posts, then compares the whole list of
// recorded names, so a missing, extra or misplaced signal fails. Two tests post directly; two
// drive the plug-in controller over a copied photo until it asks to quit. The recorder must listen
// before anything is posted and be synced before its names are read.
const QStringList kHostMembers{kGWPluginTerminationOKNotification, kGWPluginTerminationCancelNotification,
                               "app_termination"};

// Read as binary so the comparison is byte for byte; a file that cannot be opened gives an empty
// string.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class DistributedNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (uitest::SessionBus::address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
        recorder = std::make_unique<uitest::SignalRecorder>(kGWDistributedNotificationPath,
                                                            kGWDistributedNotificationInterface, kHostMembers);
        // A recorder that hears nothing would let the test expecting no signals pass for the wrong
        // reason.
        ASSERT_TRUE(recorder->isListening());
    }
    std::unique_ptr<uitest::SignalRecorder> recorder;
};

TEST_F(DistributedNotifications, AListenerSeesTheSignalsInTheOrderPosted) {
    // Posted in the reverse of kHostMembers, so the recorded order can only come from the posting.
    EXPECT_TRUE(GWDistributedNotificationCenter::postNotificationName(kGWPluginTerminationCancelNotification));
    EXPECT_TRUE(GWDistributedNotificationCenter::postNotificationName(kGWPluginTerminationOKNotification));
    recorder->sync();
    EXPECT_EQ(recorder->names, (QStringList{kGWPluginTerminationCancelNotification, kGWPluginTerminationOKNotification}));
}

TEST_F(DistributedNotifications, ANameThatIsNoMemberNameIsNotSent) {
    // A D-Bus member name holds letters, digits and underscores and may not start with a digit.
    // The cases are an empty name, a hyphen, a leading digit and a space.
    for (const char* name : {"", "app-termination", "1app", "app termination"})
        EXPECT_FALSE(GWDistributedNotificationCenter::postNotificationName(name)) << name;
    recorder->sync();
    EXPECT_TRUE(recorder->names.isEmpty());
}

// The controller with the program's own host channel; only the quit is recorded.
class PluginOverTheBus : public DistributedNotifications {
protected:
    void SetUp() override {
        DistributedNotifications::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        manager->setDelegate(delegate);
        fs::create_directories(home.path() / "work");
        edit = home.path() / "work" / "edit.tif";
        // The controller rewrites its file in place, so it works on a copy, and the bytes to
        // compare with are read before it exists.
        fs::copy_file(gw::testing::facePhotos().at(0), edit);
        before = bytesOf(edit);
        mode = std::make_unique<GWSPluginModeManager>(
            std::vector<std::string>{edit.string(), "-GWLightroomPluginOwner", "-GWPluginMode"});
        auto environment = qtPluginControllerEnvironment();
        // A real quit would end the test process; counting it also gives waitForQuit its
        // condition.
        environment.terminateApplication = [this] { ++terminations; };
        controller = GWPluginController::create(manager, environment, *mode);
    }
    // Runs after a skipped SetUp too, when mode and controller are still null, so it uses only the
    // manager, which is built with the fixture.
    void TearDown() override {
        gw::testing::cancelAndWaitForImageManager(*manager);
        // The empty block lets writes queued earlier finish before the fixture's members go.
        GWShareManager::writerQueue().sync([] {});
    }
    // Runs the main queue while waiting, as the controller's work needs it; false means ten
    // minutes passed without a quit.
    bool waitForQuit() {
        return mainQueue().runUntil([&] { return terminations > 0; }, std::chrono::minutes(10));
    }

    // Must stay ahead of manager, whose initializer uses its path; members are built in this order
    // and destroyed in reverse.
    gw::testing::ScratchHome home;
    std::shared_ptr<GWIManager> manager = GWIManager::create(gw::testing::freshStores(home.path()));
    std::shared_ptr<gw::testing::PresetDelegate> delegate = std::make_shared<gw::testing::PresetDelegate>();
    std::unique_ptr<GWSPluginModeManager> mode;
    std::shared_ptr<GWPluginController> controller;
    fs::path edit;
    std::string before;
    int terminations = 0;
};

TEST_F(PluginOverTheBus, ApplyRewritesThePhotoAndTheHostHearsOnlyOK) {
    // True means only that the export began; the photo may be read once the quit has come.
    ASSERT_TRUE(controller->exportImages());
    ASSERT_TRUE(waitForQuit());
    recorder->sync();
    EXPECT_EQ(recorder->names, QStringList{kGWPluginTerminationOKNotification});
    EXPECT_NE(bytesOf(edit), before);
    EXPECT_EQ(ImageSource::createWithPath(edit)->type(), ImageType::kTIFF);
}

TEST_F(PluginOverTheBus, CancelLeavesThePhotoAndTheHostHearsCancelThenOK) {
    controller->cancelPlugin();
    ASSERT_TRUE(waitForQuit());
    recorder->sync();
    // OK ends a cancelled session too, so only the Cancel ahead of it tells the host the
    // difference.
    EXPECT_EQ(recorder->names, (QStringList{kGWPluginTerminationCancelNotification, kGWPluginTerminationOKNotification}));
    EXPECT_EQ(bytesOf(edit), before);
}

}  // namespace
