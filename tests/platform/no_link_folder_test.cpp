// Folders that have neither a rename that refuses to replace nor hard links (FAT, some FUSE
// mounts): both calls fail here the way such a folder fails them, for this program only, while
// a test asks for it. Writes there still never replace a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/file_io.h"

namespace {
std::atomic<bool> gFolderWithoutLinks{false};
// A write cut short: the write with this number (0: none) puts down half of its bytes, then the
// process is killed or the write fails for want of room.
std::atomic<int> gWriteToCut{0};
std::atomic<bool> gKillAtTheCut{false};
std::atomic<int> gWrites{0};
}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t bytes) {
    if (gWriteToCut > 0 && ++gWrites == gWriteToCut) {
        ::syscall(SYS_write, fd, buffer, bytes / 2);
        if (gKillAtTheCut) ::kill(::getpid(), SIGKILL);
        errno = ENOSPC;
        return -1;
    }
    return ::syscall(SYS_write, fd, buffer, bytes);
}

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

// A save there that is killed, or whose disk fills, part-way through any one of its writes
// leaves under the photo's name nothing or the whole photo, never a torn one; the save that
// goes through leaves the whole photo.
TEST_F(FolderWithoutLinks, ASaveCutShortLeavesNoTornFileUnderThePhotosName) {
    ValueData photo(300'000);
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = uint8_t(i * 7 + i / 251);
    const fs::path target = folder / "photo.tiff";
    for (const bool kill : {true, false}) {
        for (int cut = 1;; ++cut) {
            SCOPED_TRACE((kill ? "killed in write " : "disk full in write ") + std::to_string(cut));
            ASSERT_LT(cut, 20);
            for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
            const pid_t child = ::fork();
            if (child == 0) {
                gWriteToCut = cut;
                gKillAtTheCut = kill;
                ::_exit(writeNewFileAtomically(target, photo) ? 1 : 0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const bool cutShort = kill ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 1;
            if (fs::exists(target)) {
                EXPECT_EQ(fs::file_size(target), photo.size());
                EXPECT_TRUE(readFile(target).value() == photo);
            }
            if (!kill) {
                EXPECT_EQ(entries(), cutShort ? 0u : 1u);  // no temporary left behind
            }
            if (!cutShort) {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                EXPECT_TRUE(readFile(target).value() == photo);
                break;
            }
        }
    }
}
