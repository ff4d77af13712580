/*
 * Checks how the launch arguments decide whether the program is in plug-in mode, which photos it
 * is handed and where the result may be saved. Most tests build a manager from an argument list
 * and read its answers; one configures the shared manager instead. The fixture makes a fresh
 * folder with two small files and a subfolder, and path() gives the absolute names the manager is
 * expected to answer with. Two tests change the current folder of the whole process and put it
 * back before they check anything.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/log.h"
#include "platform/services/GWSPluginModeManager.h"
#include "platform/services/GWToolkitOptions.h"

namespace {
namespace fs = std::filesystem;
using gw::GWSPluginModeManager;
using Args = std::vector<std::string>;

class PluginModeManager : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        // Ids are used again, so anything left under this name by an earlier run is removed first.
        root_ = fs::path(::testing::TempDir()) / ("gw-plugin-mode-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "folder");
        gw::setLogOutputPath((root_ / "Log.log").string());  // the refusals are logged
        std::ofstream(root_ / "a.jpg") << "a";
        std::ofstream(root_ / "b.tif") << "b";
    }
    void TearDown() override {
        // The log is pointed away from the folder before the folder is removed.
        gw::setLogOutputPath("");
        fs::remove_all(root_);
    }
    std::string path(const char* name) const { return (root_ / name).string(); }
    fs::path root_;
};

TEST_F(PluginModeManager, LaunchFlagsGivePluginModeWithThePhotosInOrder) {
    // The photos are given out of alphabetical order, so a manager that sorted them would fail.
    // The first one in the list is also the one imagePath() names.
    GWSPluginModeManager manager({path("b.tif"), path("a.jpg"), "-GWLightroomPluginOwner", "-GWPluginMode"});
    EXPECT_TRUE(manager.isPluginMode());
    EXPECT_TRUE(manager.isLightroomPluginOwner());
    EXPECT_EQ(manager.photoCollection(), (Args{path("b.tif"), path("a.jpg")}));
    EXPECT_EQ(manager.imagePath(), path("b.tif"));
    EXPECT_EQ(manager.savePath(), "");  // results go back in place
    EXPECT_TRUE(manager.pathsForSave().empty());
    EXPECT_EQ(manager.lightroomExtrasResPath(), "");
}

TEST_F(PluginModeManager, WithoutBothLaunchFlagsNothingIsHandedOver) {
    // Either flag alone is not enough, and a photo on the command line is then not reported as
    // handed over.
    for (const Args& args : {Args{}, Args{path("a.jpg")}, Args{path("a.jpg"), "-GWLightroomPluginOwner"},
                             Args{path("a.jpg"), "-GWPluginMode"}}) {
        GWSPluginModeManager manager(args);
        EXPECT_FALSE(manager.isPluginMode());
        EXPECT_TRUE(manager.photoCollection().empty());
        EXPECT_EQ(manager.imagePath(), "");
    }
}

TEST_F(PluginModeManager, RelativePhotosBecomeAbsoluteAndNonFilesAreLeftOut) {
    const fs::path cwd = fs::current_path();
    // The current folder is restored before the answers are read, so relative names must be
    // resolved while the manager is being built. "./b.tif" has to come out without its dot, and
    // the folder and the missing file are dropped without affecting the rest.
    fs::current_path(root_);
    GWSPluginModeManager manager({"a.jpg", "folder", "missing.jpg", "./b.tif", "-GWLightroomPluginOwner", "-GWPluginMode"});
    fs::current_path(cwd);
    EXPECT_EQ(manager.photoCollection(), (Args{path("a.jpg"), path("b.tif")}));
}

TEST_F(PluginModeManager, SavePathsAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        std::string path;
        bool valid;
    };
    const Case cases[] = {
        {path("a.jpg"), true},              // an existing regular file
        {path("new.tif"), true},            // a new file in an existing folder
        {path("folder/new.tif"), true},
        {path("folder"), false},            // a folder
        {path("folder") + "/", false},
        {path("folder/.."), false},
        {path("missing/new.tif"), false},   // no such folder
        {"relative.tif", false},
        {"", false},
        {"/dev/null", false},               // not a regular file
    };
    for (const Case& c : cases) EXPECT_EQ(GWSPluginModeManager::isValidSavePath(c.path), c.valid) << c.path;

    // A launch whose save path fails is refused as a whole, never saved in place.
    struct Launch {
        Args arguments;
        std::string savePath;
        bool refused;
    };
    // An empty save path has two meanings, which only savePathRefused() tells apart: none was
    // asked for, so results go back in place, or one was asked for and failed. The flag as the
    // last argument, with no value after it, counts as failed too.
    const Launch launches[] = {
        {{path("a.jpg"), "-GWSavePath", path("out.tif"), "-GWLightroomPluginOwner", "-GWPluginMode"}, path("out.tif"), false},
        {{path("a.jpg"), "-GWLightroomPluginOwner", "-GWPluginMode"}, "", false},
        {{path("a.jpg"), "-GWSavePath", path("folder"), "-GWLightroomPluginOwner", "-GWPluginMode"}, "", true},
        {{path("a.jpg"), "-GWSavePath", "/dev/null", "-GWLightroomPluginOwner", "-GWPluginMode"}, "", true},
        {{path("a.jpg"), "-GWLightroomPluginOwner", "-GWPluginMode", "-GWSavePath"}, "", true},
        {{path("a.jpg"), "-GWSavePath", path("folder")}, "", false},  // not plug-in mode: nothing to refuse
    };
    for (const Launch& l : launches) {
        GWSPluginModeManager manager(l.arguments);
        EXPECT_EQ(manager.savePath(), l.savePath) << ::testing::PrintToString(l.arguments);
        EXPECT_EQ(manager.savePathRefused(), l.refused) << ::testing::PrintToString(l.arguments);
    }
}

TEST_F(PluginModeManager, ApplyAndCancelEndTheModeOnceAndTheFirstWins) {
    GWSPluginModeManager applied({path("a.jpg"), "-GWLightroomPluginOwner", "-GWPluginMode"});
    applied.applyPluginMode();
    EXPECT_FALSE(applied.isPluginMode());
    // The mode is already over, so this call must change nothing: the outcome stays Applied. The
    // next manager shows the same with the two calls swapped.
    applied.cancelPluginMode();  // a late Cancel after a successful save
    EXPECT_EQ(applied.outcome(), GWSPluginModeManager::Outcome::Applied);

    GWSPluginModeManager cancelled({path("a.jpg"), "-GWLightroomPluginOwner", "-GWPluginMode"});
    cancelled.cancelPluginMode();
    cancelled.applyPluginMode();
    EXPECT_FALSE(cancelled.isPluginMode());
    EXPECT_EQ(cancelled.outcome(), GWSPluginModeManager::Outcome::Cancelled);

    // Never in plug-in mode, so there is nothing to apply and the outcome stays Pending.
    GWSPluginModeManager standalone({path("a.jpg")});
    standalone.applyPluginMode();
    EXPECT_EQ(standalone.outcome(), GWSPluginModeManager::Outcome::Pending);
}

TEST_F(PluginModeManager, SharedManagerFollowsTheLaunchArguments) {
    GWSPluginModeManager::sharedManager().configureWithArguments({path("a.jpg"), "-GWLightroomPluginOwner", "-GWPluginMode"});
    EXPECT_TRUE(GWSPluginModeManager::sharedManager().isPluginMode());
    EXPECT_EQ(GWSPluginModeManager::sharedManager().imagePath(), path("a.jpg"));
    // The shared manager outlives this test, so the empty list also takes it out of plug-in mode
    // for whatever runs next in the process.
    GWSPluginModeManager::sharedManager().configureWithArguments({});
    EXPECT_FALSE(GWSPluginModeManager::sharedManager().isPluginMode());
}

TEST_F(PluginModeManager, ToolkitCodeOptionsAreDroppedWithTheirValues) {
    // Covers one dash and two, values in the next argument and after "=", and a last option with
    // no value. A style is dropped only when its value is a path: "/tmp/s.so" goes together with
    // its "-style", while "-style fusion" stays.
    const Args in{"x.jpg",  "-platformpluginpath", "/tmp/p", "-platform", "xcb",   "--plugin", "evdev",
                  "-style", "/tmp/s.so",           "-style", "fusion",    "--style=/tmp/t.so", "-platform=wayland",
                  "-GWPluginMode", "-plugin"};
    EXPECT_EQ(gw::withoutToolkitCodeOptions(in), (Args{"x.jpg", "-style", "fusion", "-GWPluginMode"}));

    // Only plug-in launches lose them on their way to the toolkit.
    EXPECT_EQ(GWSPluginModeManager::toolkitArguments({"-platform", "offscreen", "a.jpg"}),
              (Args{"-platform", "offscreen", "a.jpg"}));
    // The plug-in flag comes last here, so the whole list must be searched for it before any
    // option is passed on.
    EXPECT_EQ(GWSPluginModeManager::toolkitArguments({"a.jpg", "-platform", "offscreen", "-GWPluginMode"}),
              (Args{"a.jpg", "-GWPluginMode"}));

    // The manager never mistakes an option's value for a photo.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    // A real file with the same name as the option's value: without it "xcb" would be left out
    // simply for not existing, and the test would prove nothing. It lies in the fixture's folder,
    // so TearDown() removes it.
    std::ofstream("xcb") << "not a photo";
    GWSPluginModeManager manager({"-platform", "xcb", "-GWLightroomPluginOwner", "-GWPluginMode"});
    fs::current_path(cwd);
    EXPECT_TRUE(manager.photoCollection().empty());
}

}  // namespace
