// Folders that have neither a rename that refuses to replace nor hard links (FAT, some FUSE
// mounts): both calls fail here the way such a folder fails them, for this program only, while
// a test asks for it. Writes there still never replace a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/file_io.h"

namespace {
std::atomic<bool> gFolderWithoutLinks{false};
}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
    if (gFolderWithoutLinks && (flags & RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    return int(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

extern "C" int link(const char* from, const char* to) noexcept {
    if (gFolderWithoutLinks) {
        errno = EPERM;
        return -1;
    }
    return int(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

using namespace gw;
namespace fs = std::filesystem;

namespace {

class FolderWithoutLinks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::path(::testing::TempDir()) / "gw-nolinks-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(name.data()));
        folder = name;
        gFolderWithoutLinks = true;
    }
    void TearDown() override {
        gFolderWithoutLinks = false;
        fs::remove_all(folder);
    }
    size_t entries() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
        return n;
    }
    fs::path folder;
};

}  // namespace

TEST_F(FolderWithoutLinks, ANewFileIsWrittenAndAnExistingOneStays) {
    const fs::path photo = folder / "holiday.jpg";
    ASSERT_FALSE(writeNewFileAtomically(photo, ValueData{'n', 'e', 'w'}));
    EXPECT_EQ(readFile(photo).value(), (ValueData{'n', 'e', 'w'}));
    auto again = writeNewFileAtomically(photo, ValueData{'x'});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, EEXIST);
    EXPECT_EQ(readFile(photo).value(), (ValueData{'n', 'e', 'w'}));
    EXPECT_EQ(entries(), 1u);  // no temporary left behind
    // Files written together are put back there too.
    const fs::path record = folder / "adj.json";
    ASSERT_FALSE(writeFileAtomically(record, ValueData{'O'}));
    fs::create_directory(folder / "records");
    EXPECT_TRUE(writeFilesAtomically({{photo, ValueData{'m'}}, {folder / "records", ValueData{'M'}}}));
    EXPECT_EQ(readFile(photo).value(), (ValueData{'n', 'e', 'w'}));
    ASSERT_FALSE(writeFilesAtomically({{photo, ValueData{'m'}}, {record, ValueData{'M'}}}));
    EXPECT_EQ(readFile(photo).value(), ValueData{'m'});
    EXPECT_EQ(readFile(record).value(), ValueData{'M'});
    EXPECT_EQ(entries(), 3u);
}
