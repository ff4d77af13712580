// The user's desktop entry the program writes for itself.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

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

// A package's entry, the user's own and one whose program is still there are kept; the
// program's own whose program is gone is written anew.
TEST_F(DesktopEntry, KeptUnlessItIsTheProgramsOwnAndItsProgramIsGone) {
    const fs::path self = program("new/glintwell");
    fs::create_directories(root() / "system/applications");
    std::ofstream(root() / "system/applications/com.glintwell.na.desktop") << files.entry;
    EXPECT_FALSE(installUserDesktopEntry(self, files, dataHome(), {root() / "system"}));
    EXPECT_FALSE(fs::exists(entry()));

    fs::create_directories(entry().parent_path());
    const std::string mark = std::string("X-Glintwell-Written=true\n");
    const std::string gone = (root() / "gone/glintwell").string();
    const struct {
        std::string text;
        bool rewritten;
    } cases[] = {
        {"[Desktop Entry]\nExec=glintwell %F\n" + mark, false},                                  // found on the PATH
        {"[Desktop Entry]\nExec=\"" + program("old/glintwell").string() + "\" %F\n" + mark, false},  // still there
        {"[Desktop Entry]\nExec=\"" + gone + "\" %F\n" + mark, true},
        {"[Desktop Entry]\nExec=" + gone + " %F\n" + mark, true},
        // The user's own, naming a program that is gone: theirs to mend.
        {"[Desktop Entry]\nExec=\"" + gone + "\" %F\nX-Mine=1\n", false},
        // Written before entries were marked: word for word what the program wrote.
        {"[Desktop Entry]\nType=Application\nName=Glintwell\nExec=\"" + gone + "\" %F\nIcon=com.glintwell.na\n", true},
    };
    for (const auto& c : cases) {
        std::ofstream(entry()) << c.text;
        EXPECT_EQ(installUserDesktopEntry(self, files, dataHome(), {}), c.rewritten) << c.text;
        EXPECT_EQ(readText(entry()).find(self.string()) != std::string::npos, c.rewritten) << c.text;
        if (c.rewritten) EXPECT_NE(readText(entry()).find(mark), std::string::npos);
    }
}

// The user's files are theirs: a read-only entry (naming a program that is gone) keeps its
// text and its mode, and their own icon stays as it is while the entry is written.
TEST_F(DesktopEntry, TheUsersOwnFilesAreNeverWrittenOver) {
    const fs::path self = program("new/glintwell");
    fs::create_directories(entry().parent_path());
    const std::string own = "[Desktop Entry]\nExec=\"" + (root() / "gone/glintwell").string() + "\" %F\n" +
                            "X-Glintwell-Written=true\nX-Mine=1\n";
    std::ofstream(entry()) << own;
    fs::permissions(entry(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(installUserDesktopEntry(self, files, dataHome(), {}));
    EXPECT_EQ(readText(entry()), own);
    EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    fs::remove(entry());
    const fs::path icon = dataHome() / "icons/hicolor/48x48/apps/com.glintwell.na.png";
    fs::create_directories(icon.parent_path());
    std::ofstream(icon) << "the user's icon";
    EXPECT_TRUE(installUserDesktopEntry(self, files, dataHome(), {}));
    EXPECT_EQ(readText(icon), "the user's icon");
}

// Icons that cannot be written (their folder's place is taken) keep no entry from being written.
TEST_F(DesktopEntry, WrittenWhenTheIconsCannotBe) {
    fs::create_directories(dataHome());
    std::ofstream(dataHome() / "icons") << "not a folder";
    EXPECT_TRUE(installUserDesktopEntry(program("new/glintwell"), files, dataHome(), {}));
    EXPECT_TRUE(fs::exists(entry()));
}

// A program path is written so that it reads back whole, or not at all: a newline would start
// a key of its own and bytes that are no UTF-8 make no text. Written once, the entry is left
// as it is at the next start.
TEST_F(DesktopEntry, ThePathIsQuotedWholeOrRefusedAndWrittenOnce) {
    for (const std::string& name : {std::string("100% sure/it's `here`/glintwell"), std::string("a\\b/glintwell")}) {
        const fs::path self = program(name);
        fs::remove(entry());
        ASSERT_TRUE(installUserDesktopEntry(self, files, dataHome(), {})) << name;
        const auto application = bridge::readDesktopFile(entry().string());
        ASSERT_TRUE(application) << name;
        ASSERT_FALSE(application->command.empty());
        EXPECT_EQ(application->command.front(), self.string());
    }
    for (const std::string& name : {std::string("new\nline/glintwell\nX-Injected=1"), std::string("caf\xe9/glintwell")}) {
        const fs::path self = program(name);
        fs::remove(entry());
        EXPECT_FALSE(installUserDesktopEntry(self, files, dataHome(), {})) << name;
        EXPECT_FALSE(fs::exists(entry())) << name;
        fs::remove_all(self.parent_path());  // the temporary folder's removal reads names as text
    }
    const fs::path self = program("build/glintwell");
    fs::remove(entry());
    ASSERT_TRUE(installUserDesktopEntry(self, files, dataHome(), {}));
    struct stat before {}, after {};
    ASSERT_EQ(::stat(entry().c_str(), &before), 0);
    EXPECT_FALSE(installUserDesktopEntry(self, files, dataHome(), {}));  // nothing to change
    ASSERT_EQ(::stat(entry().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // a file written anew is another
}

}  // namespace
}  // namespace gw
