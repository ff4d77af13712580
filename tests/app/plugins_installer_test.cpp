/*
 * Runs the plugin installer against a scratch home folder and checks what it leaves there: a
 * desktop entry that launches the bridge, and a preset for the host program. The fixture gives a
 * fresh installer a fixed name, id and launcher path, so the expected text can be spelled out
 * exactly. Asynchronous calls are followed by waitUntilIdle() before files or state are read. Two
 * further tests do without the fixture: one looks at the default launcher path, the other walks a
 * table of button states.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/GWGlintwellPluginsInstaller.h"
#include "image_manager_test_support.h"

namespace {
namespace fs = std::filesystem;
using gw::GWGlintwellPluginsInstaller;

// Yields an empty string when the file can't be opened, so a missing file shows up as a failed
// text search and not as an exception.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PluginsInstaller : public ::testing::Test {
protected:
    PluginsInstaller() {
        installer_.setPluginAppName("Glintwell");
        installer_.setApplicationUUID("6d1c9b7e-3f52-4d3a-9a51-0c2f6a1e8b44");
        // The space in this path makes the tests depend on correct quoting in the entry.
        installer_.setBridgePath("/opt/my apps/glintwell-bridge");
    }
    fs::path dataHome() const { return home_.path() / "XDG_DATA_HOME"; }
    fs::path presetFolder() const { return dataHome() / "Adobe/Lightroom/External Editor Presets"; }

    // Declared before installer_, so the scratch home is built first and destroyed last, outliving
    // the installer.
    gw::testing::ScratchHome home_;
    GWGlintwellPluginsInstaller installer_;
};

TEST_F(PluginsInstaller, PresetGoesToTheHostsExternalEditorFolder) {
    EXPECT_EQ(installer_.GWApplicationSupportFolderSubpath(), "GlintwellLLC");
    EXPECT_EQ(installer_.photoshopLightroomPluginPath(), (presetFolder() / "Glintwell.lrtemplate").string());
}

TEST_F(PluginsInstaller, InstallWritesTheOpenWithEntryAndThePresetWhereItsFolderExists) {
    // A set drops repeats and order, so the test checks which keys were announced, not how often.
    // The mutex lets the callback run on another thread.
    std::set<std::string> heard;
    std::mutex heardMutex;
    const int token = installer_.addObserver([&](const std::string& key) {
        std::lock_guard l(heardMutex);
        heard.insert(key);
    });
    EXPECT_FALSE(installer_.isLightroomPluginInstalled());
    installer_.installLightroomPlugin();
    installer_.waitUntilIdle();
    // The callback holds references to locals of this test. Removing it once the installer is idle
    // also allows heard to be read below without the lock.
    installer_.removeObserver(token);

    EXPECT_TRUE(installer_.isLightroomPluginInstalled());
    EXPECT_FALSE(installer_.isLightroomInstallationExecuting());
    EXPECT_EQ(heard, (std::set<std::string>{"currentOperationName", "lightroomInstallationExecuting", "lightroomPluginInstalled"}));
    const fs::path entry = dataHome() / "applications/com.glintwell.na.bridge.desktop";
    EXPECT_EQ(GWGlintwellPluginsInstaller::openWithEntryPath(), entry.string());
    const std::string text = readText(entry);
    EXPECT_NE(text.find("\nExec=\"/opt/my apps/glintwell-bridge\" -GWWait %f\n"), std::string::npos) << text;
    // The host offers the editor for every type the program itself is offered for.
    auto mimeTypes = [](const std::string& entryText) {
        std::set<std::string> types;
        const size_t at = entryText.find("\nMimeType=");
        if (at == std::string::npos) return types;
        // The searched text is 10 characters long including its newline, so at + 10 is where the
        // value starts, and searching from at + 1 skips that newline to find the end of the line.
        // Without a later newline the count stays huge and substr takes the rest.
        std::istringstream list(entryText.substr(at + 10, entryText.find('\n', at + 1) - at - 10));
        for (std::string type; std::getline(list, type, ';');)
            if (!type.empty()) types.insert(type);
        return types;
    };
    // The added newline lets the key match even on the first line of the file.
    const std::set<std::string> shipped =
        mimeTypes("\n" + readText(fs::path(GW_TEST_DATA_DIR) / "../../src/main/com.glintwell.na.desktop"));
    // Guards the comparison below: if both lists came back empty, they would be equal and prove
    // nothing.
    EXPECT_TRUE(shipped.count("image/jp2"));
    EXPECT_EQ(mimeTypes(text), shipped);
    EXPECT_FALSE(fs::exists(presetFolder()));  // no host folder: no preset, and none made

    // Once the host's folder exists, the update check adds the preset.
    fs::create_directories(presetFolder());
    EXPECT_TRUE(installer_.isLightroomPluginNeedUpdate());
    installer_.checkAndUpdatePluginsAsync();
    installer_.waitUntilIdle();
    EXPECT_FALSE(installer_.isLightroomPluginNeedUpdate());
    const std::string preset = readText(presetFolder() / "Glintwell.lrtemplate");
    EXPECT_NE(preset.find("editorPath = \"/opt/my apps/glintwell-bridge\""), std::string::npos) << preset;
    EXPECT_NE(preset.find("id = \"6d1c9b7e-3f52-4d3a-9a51-0c2f6a1e8b44\""), std::string::npos);

    // The same button uninstalls.
    installer_.installLightroomPlugin();
    installer_.waitUntilIdle();
    EXPECT_FALSE(installer_.isLightroomPluginInstalled());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(presetFolder() / "Glintwell.lrtemplate"));
}

TEST_F(PluginsInstaller, MovedLauncherNeedsAnUpdateAndPathsAreQuotedSafely) {
    ASSERT_TRUE(installer_.install());
    EXPECT_FALSE(installer_.isLightroomPluginNeedUpdate());
    // Unescaped, this is /srv/a "b" $c\d%e. In the entry a quote becomes \" and then \\", the lone
    // backslash becomes two and then four, and %e becomes %%e so it isn't taken for a field code.
    installer_.setBridgePath("/srv/a \"b\" $c\\d%e/glintwell-bridge");
    EXPECT_TRUE(installer_.isLightroomPluginNeedUpdate());
    ASSERT_TRUE(installer_.install());
    // Quoted, with ", $ and \ escaped, then every backslash written twice and % doubled.
    EXPECT_NE(readText(GWGlintwellPluginsInstaller::openWithEntryPath())
                  .find("\nExec=\"/srv/a \\\\\"b\\\\\" \\\\$c\\\\\\\\d%%e/glintwell-bridge\" -GWWait %f\n"),
              std::string::npos);

    // The second path would smuggle its own Exec line into the entry through the line break.
    for (const char* bad : {"relative/glintwell-bridge", "/opt/x\nExec=/bin/sh", ""}) {
        installer_.setBridgePath(bad);
        EXPECT_FALSE(installer_.install()) << bad;
    }
}

// The entry a user installs from the build tree must run a launcher that is there: the test
// program, like gwprobe and glintwell, has none beside it.
TEST(PluginsInstallerLauncher, DefaultIsTheBuiltLauncher) {
    const std::string bridge = GWGlintwellPluginsInstaller().bridgePath();
    EXPECT_EQ(fs::path(bridge).filename(), "glintwell-bridge");
    // With an error code these calls return false for a missing file and don't throw, so the
    // failure message can print the path.
    std::error_code ec;
    EXPECT_TRUE(fs::is_regular_file(bridge, ec)) << bridge;
    EXPECT_TRUE(fs::equivalent(bridge, GW_BRIDGE_PATH, ec)) << bridge;
}

TEST(PluginInstallStatus, FollowsTheInstallerState) {
    struct Case {
        bool installed, executing, plugin;
        const char* button;
        bool enabled;
        const char* message;
    };
    // A missing host wins over the other two flags: the first row has both set, yet the button
    // stays a disabled Install. While work is running, the plugin flag gives the direction: true
    // means uninstalling, false installing.
    const Case cases[] = {
        {false, true, true, "Install", false, "Lightroom Not Installed"},
        {true, true, true, "Uninstalling...", false, "<AppName> Plugin successfully installed!"},
        {true, true, false, "Installing...", false, "Install the Lightroom plugin?"},
        {true, false, true, "Uninstall", true, "<AppName> Plugin successfully installed!"},
        {true, false, false, "Install", true, "Install the Lightroom plugin?"},
    };
    for (const Case& c : cases) {
        const gw::GWPluginInstallStatus status = gw::pluginInstallStatus(c.installed, c.executing, c.plugin);
        EXPECT_EQ(status.buttonTitle, c.button);
        EXPECT_EQ(status.buttonEnabled, c.enabled) << c.button;
        EXPECT_EQ(status.message, c.message);
    }
    EXPECT_EQ(gw::pluginInstallStatus(false, false, false).informativeText, "");  // left unchanged
}

}  // namespace
