// The user's desktop entry the program writes for itself.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher/GWLauncher.h"
#include "ui/GWDesktopEntry.h"

namespace gw {
namespace {
namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct DesktopEntry : ::testing::Test {
    QTemporaryDir dir;
    fs::path root() const { return dir.path().toStdString(); }
    fs::path dataHome() const { return root() / "data"; }
    fs::path entry() const { return dataHome() / "applications/com.glintwell.na.desktop"; }
    GWDesktopEntryFiles files{"[Desktop Entry]\nType=Application\nName=Glintwell\nExec=glintwell %F\nIcon=com.glintwell.na\n",
                              {{"48x48/apps/com.glintwell.na.png", "png bytes"}}};
    fs::path program(const std::string& name) const {
        const fs::path p = root() / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
};

// Written where none is, starting this program by its full path (quoted as the entry format
// quotes), with the icon beside; the launcher's own reader gets the program back.
TEST_F(DesktopEntry, WrittenWhereNoneIsAndReadBackByTheLauncher) {
    const fs::path self = program("build dir/$HOME \"x\"/glintwell");
    ASSERT_TRUE(installUserDesktopEntry(self, files, dataHome(), {root() / "system"}));
    const std::string text = readText(entry());
    EXPECT_NE(text.find("Exec=\"" + (root() / "build dir/\\$HOME \\\"x\\\"/glintwell").string() + "\" %F\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Icon=com.glintwell.na\n"), std::string::npos);
    EXPECT_EQ(readText(dataHome() / "icons/hicolor/48x48/apps/com.glintwell.na.png"), "png bytes");
    const auto application = bridge::readDesktopFile(entry().string());
    ASSERT_TRUE(application);
    ASSERT_FALSE(application->command.empty());
    EXPECT_EQ(application->command.front(), self.string());
}

// A package's entry, the user's own and one whose program is still there are kept; one whose
// program is gone is written anew.
TEST_F(DesktopEntry, KeptUnlessItsProgramIsGone) {
    const fs::path self = program("new/glintwell");
    fs::create_directories(root() / "system/applications");
    std::ofstream(root() / "system/applications/com.glintwell.na.desktop") << files.entry;
    EXPECT_FALSE(installUserDesktopEntry(self, files, dataHome(), {root() / "system"}));
    EXPECT_FALSE(fs::exists(entry()));

    fs::create_directories(entry().parent_path());
    const struct {
        std::string exec;
        bool rewritten;
    } cases[] = {
        {"glintwell %F", false},                                  // found on the PATH
        {"\"" + program("old/glintwell").string() + "\" %F", false},  // still there
        {"\"" + (root() / "gone/glintwell").string() + "\" %F", true},
        {(root() / "gone/glintwell").string() + " %F", true},
    };
    for (const auto& c : cases) {
        std::ofstream(entry()) << "[Desktop Entry]\nExec=" << c.exec << "\n";
        EXPECT_EQ(installUserDesktopEntry(self, files, dataHome(), {}), c.rewritten) << c.exec;
        EXPECT_EQ(readText(entry()).find(self.string()) != std::string::npos, c.rewritten) << c.exec;
    }
}

}  // namespace
}  // namespace gw
