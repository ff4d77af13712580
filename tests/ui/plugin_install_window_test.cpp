// The host plug-in install window offscreen, over a real installer writing into the test's
// home: its placement, the button and texts following the installer through Install and
// Uninstall, and the end of its modal run.
#include <gtest/gtest.h>

#include <QTimer>

#include <filesystem>

#include "app/GWGlintwellPluginsInstaller.h"
#include "app/app_test_support.h"
#include "platform/user_defaults.h"
#include "ui/GWPluginInstallWindowController.h"
#include "ui/GWView.h"
#include "ui_test_support.h"

using namespace gw;
namespace fs = std::filesystem;

namespace {

// The window is 451 points wide, so an even parent width leaves half a point to round when
// centring. The cases fix the direction of that rounding on both sides of zero.
TEST(PluginInstallWindowPlacement, CentredOverTheParentHalvesRoundedAway) {
    // 100 + (1000 - 451) / 2 is 374.5, which becomes 375. The height leaves no half: 50 + (700 -
    // 300) / 2 is 250.
    EXPECT_EQ(GWPluginInstallWindowController::windowOriginForParent(QRect(100, 50, 1000, 700), QSize(451, 300)),
              QPoint(375, 250));
    // A parent smaller than the window gives a negative origin: -20 + (300 - 451) / 2 is -95.5,
    // which goes to -96 and not up to -95.
    EXPECT_EQ(GWPluginInstallWindowController::windowOriginForParent(QRect(-20, 0, 300, 200), QSize(451, 300)),
              QPoint(-96, -50));
    // The odd screen width cancels the odd window width: (1441 - 451) / 2 is exactly 495, so
    // nothing is rounded here.
    EXPECT_EQ(GWPluginInstallWindowController::windowOriginOnScreen(QRectF(0, 0, 1441, 900), QSize(451, 300)),
              QPointF(495, 300));
}

// Each test starts and ends without the installed entry file, because the installer writes real
// files that would otherwise carry over into the next test.
class PluginInstallWindow : public ::testing::Test {
protected:
    PluginInstallWindow() {
        // The installation depends on this path: tests change it after installing to make the
        // installation count as outdated.
        installer.setBridgePath("/opt/glintwell/bin/glintwell-bridge");
        std::error_code ec;
        // With an error_code the removal does not throw, and a file that is not there is the
        // normal case.
        fs::remove(GWSPluginsInstaller::openWithEntryPath(), ec);
    }
    ~PluginInstallWindow() override {
        // The wait comes before the removal, so that an installer step still running cannot write
        // the entry again afterwards.
        installer.waitUntilIdle();
        std::error_code ec;
        fs::remove(GWSPluginsInstaller::openWithEntryPath(), ec);
    }
    // The installer's steps have run and their changes have reached the window.
    void settle() {
        // The order matters: the installer has to finish first, so that the changes it posts are
        // in the event queue when the loop below delivers them. Several passes let a handler that
        // posts further events be followed through.
        installer.waitUntilIdle();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    // Controllers are locals of the tests and take a pointer to this member, so it outlives them.
    GWGlintwellPluginsInstaller installer;
};

// One button does both jobs: its text and the two labels must match what is on disk after each
// click.
TEST_F(PluginInstallWindow, FollowsTheInstallerThroughInstallAndUninstall) {
    GWPluginInstallWindowController controller("Glintwell", "Glintwell", kGWPluginApplicationUUID, &installer);
    EXPECT_FALSE(controller.window()->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(controller.window()->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(controller.window()->size(), QSize(451, 300));
    // The test never sets this name on the installer itself; constructing the controller does.
    EXPECT_EQ(installer.pluginAppName(), "Glintwell");
    // The first texts are read after an explicit update, while the later ones must arrive through
    // the installer's own changes.
    controller.updateUI();
    EXPECT_EQ(controller.installButton()->text(), "Install");
    EXPECT_TRUE(controller.installButton()->isEnabled());
    EXPECT_EQ(controller.messageTextLabel()->stringValue(), "Install the Lightroom plugin?");
    EXPECT_EQ(controller.informativeTextLabel()->stringValue(),
              "This will allow you to use the amazing abilities of Glintwell right within Lightroom.");

    controller.installButton()->click();
    settle();
    // Asserted, because the success texts below mean nothing if no entry was written.
    ASSERT_TRUE(fs::exists(GWSPluginsInstaller::openWithEntryPath()));
    EXPECT_EQ(controller.installButton()->text(), "Uninstall");
    EXPECT_TRUE(controller.installButton()->isEnabled());
    EXPECT_EQ(controller.messageTextLabel()->stringValue(), "Glintwell Plugin successfully installed!");
    EXPECT_EQ(controller.informativeTextLabel()->stringValue(), "Enhance your photos without leaving Lightroom.");

    // The button now reads Uninstall, so the same click takes the entry away again.
    controller.installButton()->click();
    settle();
    EXPECT_FALSE(fs::exists(GWSPluginsInstaller::openWithEntryPath()));
    EXPECT_EQ(controller.installButton()->text(), "Install");
}

TEST_F(PluginInstallWindow, CancelEndsTheRunCallsTheCompletionAndRemembersTheVersion) {
    // With the key gone, the version found at the end can only have been stored during this run.
    UserDefaults::standard().removeObjectForKey(kLastCheckedVersionKey);
    QWidget* parent = uitest::makeWindow(1000, 700);
    parent->move(100, 50);
    int completions = 0;
    {
        GWPluginInstallWindowController controller("Glintwell", "Glintwell", kGWPluginApplicationUUID, &installer);
        // startForWindow blocks until the modal run ends, so the checks on the open window are
        // queued beforehand and run inside it. The last of them clicks Cancel, without which the
        // call would not return.
        QTimer::singleShot(0, controller.cancelButton(), [&] {
            EXPECT_TRUE(controller.window()->isVisible());
            EXPECT_EQ(controller.cancelButton()->text(), "Cancel");
            EXPECT_EQ(controller.window()->pos(),
                      GWPluginInstallWindowController::windowOriginForParent(parent->frameGeometry(), QSize(451, 300)));
            EXPECT_LT(controller.contentView()->alphaValue(), 1.0);  // fading in
            // The fade follows the stepped clock, so 250 ms are played here to bring it to its
            // end.
            uitest::advance(250);
            EXPECT_DOUBLE_EQ(controller.contentView()->alphaValue(), 1.0);
            controller.cancelButton()->click();
        });
        controller.startForWindow(parent, [&] { ++completions; });
        EXPECT_FALSE(controller.window()->isVisible());
    }
    // Counted after the controller is gone, so a second call from its destruction would show up
    // too.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(UserDefaults::standard().stringForKey(kLastCheckedVersionKey), GWSPluginsInstaller::versionForBundle());
    parent->close();
}

// After an update of the application an outdated installation (here: the launcher moved) is
// reinstalled with the alert, once per version.
TEST_F(PluginInstallWindow, AnOutdatedInstallationIsReinstalledOncePerVersion) {
    gw::testing::PresenterScope presenter;
    // A stored version that differs from the bundle's makes the check due.
    UserDefaults::standard().setString(kLastCheckedVersionKey, "0.0.1");
    ASSERT_TRUE(installer.install());
    // The entry was written for the first path, so moving the launcher now makes it outdated.
    installer.setBridgePath("/usr/local/bin/glintwell-bridge");
    ASSERT_TRUE(installer.isLightroomPluginNeedUpdate());
    GWPluginInstallWindowController controller("Glintwell", "Glintwell", kGWPluginApplicationUUID, &installer);

    controller.chekAndReinstallPluginsIfNeedsForWindow(nullptr);
    settle();
    EXPECT_FALSE(installer.isLightroomPluginNeedUpdate());
    ASSERT_EQ(presenter.presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter.presenter->alerts[0].informativeText,
              "Only files in your own folders are changed; no password is needed.");
    EXPECT_EQ(UserDefaults::standard().stringForKey(kLastCheckedVersionKey), GWSPluginsInstaller::versionForBundle());

    // The installation is outdated again, but the stored version now equals the bundle's, so the
    // second check must leave it alone.
    installer.setBridgePath("/opt/elsewhere/glintwell-bridge");
    controller.chekAndReinstallPluginsIfNeedsForWindow(nullptr);
    settle();
    EXPECT_TRUE(installer.isLightroomPluginNeedUpdate()) << "checked already for this version";
    EXPECT_EQ(presenter.presenter->alerts.size(), 1u);
}

// The first check ever asks the user to let the host be located, once; every later one is the
// update check, which reinstalls an outdated installation.
TEST_F(PluginInstallWindow, FirstCheckAsksToLocateTheHostThenChecksForUpdates) {
    gw::testing::PresenterScope presenter;
    UserDefaults::standard().removeObjectForKey(kNotFirstCheckKey);
    // The old version makes an update due from the start, so it is the missing first-check key
    // that holds the reinstall back in the first call.
    UserDefaults::standard().setString(kLastCheckedVersionKey, "0.0.1");
    ASSERT_TRUE(installer.install());
    installer.setBridgePath("/usr/local/bin/glintwell-bridge");

    GWPluginInstallWindowController::checkIfNeedsForApplicationWithName("Glintwell", "Glintwell",
                                                                        kGWPluginApplicationUUID, nullptr, &installer);
    settle();
    ASSERT_EQ(presenter.presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter.presenter->alerts[0].messageText,
              "To install Glintwell as plug-in the system needs to locate supported software.");
    EXPECT_TRUE(UserDefaults::standard().boolForKey(kNotFirstCheckKey));
    EXPECT_TRUE(installer.isLightroomPluginNeedUpdate()) << "the first check installs nothing";

    // The identical call takes the other path now, since the first one set kNotFirstCheckKey. The
    // second alert comes from the reinstall.
    GWPluginInstallWindowController::checkIfNeedsForApplicationWithName("Glintwell", "Glintwell",
                                                                        kGWPluginApplicationUUID, nullptr, &installer);
    settle();
    EXPECT_EQ(presenter.presenter->alerts.size(), 2u);
    EXPECT_FALSE(installer.isLightroomPluginNeedUpdate());
    EXPECT_EQ(UserDefaults::standard().stringForKey(kLastCheckedVersionKey), GWSPluginsInstaller::versionForBundle());
}

}  // namespace
