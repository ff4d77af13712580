// What a running program accepts from a later start over the session bus.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "ui/GWAppInstance.h"

namespace gw {
namespace {

TEST(AppInstance, OnlyFullPathsOfExistingFilesAreOpened) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    std::ofstream(root + "/a.jpg") << "x";
    std::filesystem::create_directory(root + "/folder");
    std::filesystem::create_symlink(root + "/a.jpg", root + "/link.jpg");
    const struct {
        std::string path;
        bool opened;
    } cases[] = {
        {root + "/a.jpg", true},
        {root + "/link.jpg", true},            // a link to a file opens the file
        {root + "/folder/../a.jpg", true},     // handed on in its plain form (below)
        {"a.jpg", false},                      // relative: whose folder would it be in?
        {root + "/missing.jpg", false},
        {root + "/folder", false},
        {"/dev/null", false},
        {"", false},
        {"file://" + root + "/a.jpg", false},  // paths, not addresses
    };
    for (const auto& c : cases) {
        const auto out = GWAppInstance::openablePaths({QString::fromStdString(c.path)});
        EXPECT_EQ(out.size(), c.opened ? 1u : 0u) << c.path;
    }
    EXPECT_EQ(GWAppInstance::openablePaths({QString::fromStdString(root + "/folder/../a.jpg")}),
              std::vector<std::string>{root + "/a.jpg"});
    // Order and repeats are the caller's.
    const QString a = QString::fromStdString(root + "/a.jpg");
    EXPECT_EQ(GWAppInstance::openablePaths({a, "x", a}).size(), 2u);
}

}  // namespace
}  // namespace gw
