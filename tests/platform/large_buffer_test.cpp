// Large image buffers: within a render released blocks come back for the next request they
// can hold, the blocks kept never exceed what was in use at once, and foreign or free()d
// pointers are safe.
#include "platform/large_buffer.h"
#include "platform/large_buffer_loan.h"
#include "platform/memory_limit.h"
#include "platform/shared_pixels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMB = size_t(1) << 20;

class LargeBufferTest : public ::testing::Test {
protected:
    // Keeping happens only inside a reuse scope (a render).
    std::optional<gw::LargeBufferReuse> reuse{std::in_place};
};

TEST_F(LargeBufferTest, AReleasedBlockServesTheNextRequestOfItsSize) {
    void* a = gw::allocateLargeBuffer(12 * kMB + 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % (2 * kMB), 0u);  // huge-page aligned
    std::memset(a, 1, 12 * kMB + 5);
    gw::releaseLargeBuffer(a);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 14 * kMB);  // rounded up to whole huge pages
    void* b = gw::allocateLargeBuffer(13 * kMB);  // same rounded size
    EXPECT_EQ(b, a);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
    gw::releaseLargeBuffer(b);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 14 * kMB);
    {
        gw::LargeBufferReuse nested;  // an inner scope's end keeps the outer one's blocks
    }
    EXPECT_EQ(gw::keptLargeBufferBytes(), 14 * kMB);
    reuse.reset();  // the last scope gives everything back
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
    // Outside a scope nothing is kept; small requests never are.
    gw::releaseLargeBuffer(gw::allocateLargeBuffer(8 * kMB));
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
    reuse.emplace();
    // Small requests are plain heap blocks and are never kept.
    void* small = gw::allocateLargeBuffer(100);
    ASSERT_NE(small, nullptr);
    gw::releaseLargeBuffer(small);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
}

TEST_F(LargeBufferTest, KeptBlocksNeverRaiseThePeakOfBlocksInUse) {
    void* a = gw::allocateLargeBuffer(8 * kMB);
    void* b = gw::allocateLargeBuffer(10 * kMB);
    gw::releaseLargeBuffer(a);
    gw::releaseLargeBuffer(b);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 18 * kMB);
    // 16 MB fits no kept block; at most 18 MB may be held, so both kept ones go.
    void* c = gw::allocateLargeBuffer(16 * kMB);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
    void* d = gw::allocateLargeBuffer(8 * kMB);  // 24 MB in use: the new most
    gw::releaseLargeBuffer(c);
    gw::releaseLargeBuffer(d);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 24 * kMB);
    // 10 MB takes the smallest kept block that holds it (16 MB); the 8 MB one stays.
    void* e = gw::allocateLargeBuffer(10 * kMB);
    EXPECT_EQ(e, c);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 8 * kMB);
    gw::releaseLargeBuffer(e);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 24 * kMB);  // back with its own 16 MB
}

TEST_F(LargeBufferTest, OverlappingRendersKeepNoMoreThanTheBusiestMomentSinceTheOldestLiveOneBegan) {
    // A batch: renders overlap, so some reuse is always alive. The first render's peak must
    // not bound the keeping of every render after it.
    reuse.reset();
    auto first = std::make_unique<gw::LargeBufferReuse>();
    void* a = gw::allocateLargeBuffer(40 * kMB);
    void* b = gw::allocateLargeBuffer(36 * kMB);
    auto second = std::make_unique<gw::LargeBufferReuse>();  // begins with 76 MB in use
    gw::releaseLargeBuffer(a);
    gw::releaseLargeBuffer(b);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 76 * kMB);
    // 8 MB fits no kept block within four times its size; the 40 MB one makes room.
    void* c = gw::allocateLargeBuffer(8 * kMB);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 36 * kMB);
    // The first render ends. The second began with 76 MB in use: its bound is still 76.
    first.reset();
    EXPECT_EQ(gw::keptLargeBufferBytes(), 36 * kMB);
    auto third = std::make_unique<gw::LargeBufferReuse>();  // begins with 8 MB in use
    // The second ends: the third, now the oldest, has seen 8 MB in use at most.
    second.reset();
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
    gw::releaseLargeBuffer(c);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 8 * kMB);
    third.reset();  // the last one gives everything back
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
}

TEST_F(LargeBufferTest, ASmallerRequestTakesAKeptBlockAtMostFourTimesItsSize) {
    void* big = gw::allocateLargeBuffer(40 * kMB);
    gw::releaseLargeBuffer(big);
    // 8 MB would waste four fifths of the 40 MB block: fresh pages instead, and the kept
    // block goes so that kept plus in use stays within the 40 MB peak.
    void* tooSmall = gw::allocateLargeBuffer(8 * kMB);
    EXPECT_NE(tooSmall, big);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
    gw::releaseLargeBuffer(tooSmall);
    void* again = gw::allocateLargeBuffer(40 * kMB);  // the kept 8 MB block makes room
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
    gw::releaseLargeBuffer(again);
    void* fits = gw::allocateLargeBuffer(10 * kMB);  // 40 <= 4 x 10
    EXPECT_EQ(fits, again);
    std::memset(fits, 2, 40 * kMB);  // the whole block is the caller's
    gw::releaseLargeBuffer(fits);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 40 * kMB);
}

TEST_F(LargeBufferTest, FreedAndForeignPointersAreSafe) {
    void* a = gw::allocateLargeBuffer(8 * kMB);
    std::free(a);  // released behind the keeper's back
    void* foreign = std::malloc(64);
    gw::releaseLargeBuffer(foreign);
    gw::releaseLargeBuffer(nullptr);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 0u);
    void* b = gw::allocateLargeBuffer(8 * kMB);  // may get a's address again
    ASSERT_NE(b, nullptr);
    gw::releaseLargeBuffer(b);
    EXPECT_EQ(gw::keptLargeBufferBytes(), 8 * kMB);
    // The unique_ptr form goes back the same way.
    { auto owned = gw::allocateBufferOf<float>(8 * kMB); }
    EXPECT_EQ(gw::keptLargeBufferBytes(), 8 * kMB);
}

TEST_F(LargeBufferTest, ParallelCopyCopiesEveryByte) {
    for (size_t bytes : {size_t(0), size_t(3), 9 * kMB + 7}) {
        std::vector<uint8_t> src(bytes), dst(bytes, 0);
        for (size_t i = 0; i < bytes; ++i) src[i] = uint8_t(i * 31 + i / 4093);
        gw::copyLargeBuffer(dst.data(), src.data(), bytes);
        EXPECT_EQ(dst, src) << bytes;
    }
}

// A loan serves the lending thread's large requests from the block while they fit, never
// another thread's; released blocks go back to it; after its end nothing comes from the block
// and a block released late is only forgotten.
TEST_F(LargeBufferTest, ALoanServesOnlyTheLendersRequestsInsideTheBlock) {
    const size_t blockBytes = 40 * kMB;
    auto* block = static_cast<unsigned char*>(gw::allocateLargeBuffer(blockBytes));
    ASSERT_NE(block, nullptr);
    auto inBlock = [&](void* p, size_t bytes) {
        auto* b = static_cast<unsigned char*>(p);
        return b >= block && b + bytes <= block + blockBytes;
    };
    void* late = nullptr;
    {
        const gw::LargeBufferLoan loan(block, blockBytes);
        void* a = gw::allocateLargeBuffer(10 * kMB);
        void* b = gw::allocateLargeBuffer(12 * kMB);
        ASSERT_TRUE(inBlock(a, 10 * kMB));
        ASSERT_TRUE(inBlock(b, 12 * kMB));
        auto* ab = static_cast<unsigned char*>(a);
        auto* bb = static_cast<unsigned char*>(b);
        EXPECT_TRUE(ab + 10 * kMB <= bb || bb + 12 * kMB <= ab);  // apart
        EXPECT_EQ(loan.reachedBytes(), 22 * kMB);  // 10 + 12 MB from the (aligned) start
        std::memset(a, 1, 10 * kMB);
        std::memset(b, 2, 12 * kMB);
        void* tooLarge = gw::allocateLargeBuffer(20 * kMB);  // 18 MB are left
        EXPECT_FALSE(inBlock(tooLarge, 20 * kMB));
        void* elsewhere = nullptr;
        std::thread([&] { elsewhere = gw::allocateLargeBuffer(8 * kMB); }).join();
        EXPECT_FALSE(inBlock(elsewhere, 8 * kMB));
        gw::releaseLargeBuffer(a);
        void* again = gw::allocateLargeBuffer(18 * kMB);  // the 18 MB left after a and b
        EXPECT_TRUE(inBlock(again, 18 * kMB));
        void* plane = gw::allocateLargeBuffer(3 * kMB);  // served from a huge page up
        EXPECT_TRUE(inBlock(plane, 3 * kMB));
        void* small = gw::allocateLargeBuffer(kMB);
        EXPECT_FALSE(inBlock(small, kMB));
        gw::releaseLargeBuffer(small);
        gw::releaseLargeBuffer(plane);
        {
            auto* other = static_cast<unsigned char*>(gw::allocateLargeBuffer(16 * kMB));
            ASSERT_NE(other, nullptr);
            const gw::LargeBufferLoan second(other, 16 * kMB);  // one loan at a time
            void* c = gw::allocateLargeBuffer(4 * kMB);
            EXPECT_FALSE(c >= other && static_cast<unsigned char*>(c) < other + 16 * kMB);
            gw::releaseLargeBuffer(c);
            gw::releaseLargeBuffer(other);
        }
        gw::releaseLargeBuffer(again);
        gw::releaseLargeBuffer(tooLarge);
        gw::releaseLargeBuffer(elsewhere);
        late = b;
    }
    gw::releaseLargeBuffer(late);  // after the loan: forgotten, the block stays whole
    void* after = gw::allocateLargeBuffer(10 * kMB);
    EXPECT_FALSE(inBlock(after, 10 * kMB));
    std::memset(block, 3, blockBytes);
    gw::releaseLargeBuffer(after);
    gw::releaseLargeBuffer(block);
}

// A block lent out of a mapped memory file, at the file's own start, goes back to the loan
// when released: the file stays mapped (its release unmapped the whole image under its owner).
TEST_F(LargeBufferTest, ABlockLentFromTheStartOfAMappedFileLeavesTheFileMapped) {
    const size_t bytes = 8 * kMB, hugePage = 2 * kMB;
    const int fd = gw::createSharedMemoryFile(bytes);
    ASSERT_GE(fd, 0);
    // Mappings go top-down into the gap just freed: a filler below the gap's top puts the next
    // one on a huge-page boundary.
    unsigned char* image = nullptr;
    void* filler = nullptr;
    size_t fillerBytes = 0;
    for (int attempt = 0; attempt < 4 && !image; ++attempt) {
        auto* p = static_cast<unsigned char*>(gw::mapSharedBuffer(fd, bytes));
        ASSERT_NE(p, nullptr);
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        if (at % hugePage == 0) {
            image = p;
            break;
        }
        gw::releaseLargeBuffer(p);
        if (filler) munmap(filler, fillerBytes);
        fillerBytes = at % hugePage;
        filler = mmap(nullptr, fillerBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(filler, MAP_FAILED);
    }
    close(fd);
    if (!image) GTEST_SKIP() << "this system placed no mapping on a huge-page boundary";
    {
        const gw::LargeBufferLoan loan(image, bytes);
        void* plane = gw::allocateLargeBuffer(4 * kMB);
        ASSERT_EQ(plane, image);
        std::memset(plane, 1, 4 * kMB);
        gw::releaseLargeBuffer(plane);
        EXPECT_EQ(msync(image, bytes, MS_ASYNC), 0) << "the image's pages were unmapped";
    }
    gw::releaseLargeBuffer(image);
    if (filler) munmap(filler, fillerBytes);
}

}  // namespace

// The limit that holds the process is its own group's or an ancestor's, not the root's: a
// scope of a user's slice (v2), a job's memory group (v1), a container that sees only its
// own part of the hierarchy. Page cache the kernel can reclaim is room, not use.
TEST(MemoryLimit, TheProcesssOwnControlGroupsGiveTheRoom) {
    namespace fs = std::filesystem;
    std::string name = (fs::path(::testing::TempDir()) / "gw-cgroup-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(name.data()));
    const fs::path root = name;
    auto put = [&](const fs::path& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text << "\n";
    };
    constexpr size_t GB = size_t{1} << 30;
    // v2: the scope's limit, below a slice with room to spare; the root has no limit file.
    put("user.slice/memory.max", "max");
    put("user.slice/memory.current", std::to_string(5 * GB));
    put("user.slice/s.scope/memory.max", std::to_string(3 * GB));
    put("user.slice/s.scope/memory.current", std::to_string(GB));
    // v1: the job's group under a parent without a limit ("no limit" as v1 writes it).
    put("memory/memory.limit_in_bytes", "9223372036854771712");
    put("memory/memory.usage_in_bytes", std::to_string(9 * GB));
    put("memory/jobs/memory.limit_in_bytes", std::to_string(4 * GB));
    put("memory/jobs/memory.usage_in_bytes", std::to_string(3 * GB));
    put("memory/jobs/a/memory.limit_in_bytes", std::to_string(6 * GB));
    put("memory/jobs/a/memory.usage_in_bytes", std::to_string(2 * GB));
    put("tight/memory.max", std::to_string(GB));
    put("tight/memory.current", std::to_string(2 * GB));
    // Groups full of page cache (the kernel takes it back before it refuses memory): v2
    // counts the group's children in file, v1 in total_cache (its cache is the group's own
    // pages alone).
    put("cached.scope/memory.max", std::to_string(4 * GB));
    put("cached.scope/memory.current", std::to_string(4 * GB));
    put("cached.scope/memory.stat", "anon " + std::to_string(GB) + "\nfile " + std::to_string(3 * GB) +
                                        "\nactive_file 0\ninactive_file " + std::to_string(3 * GB));
    put("memory/cached/memory.limit_in_bytes", std::to_string(4 * GB));
    put("memory/cached/memory.usage_in_bytes", std::to_string(4 * GB));
    put("memory/cached/memory.stat", "cache " + std::to_string(GB) + "\ninactive_file " + std::to_string(GB) +
                                         "\nactive_file 0\ntotal_cache " + std::to_string(3 * GB) +
                                         "\ntotal_active_file 0\ntotal_inactive_file " + std::to_string(3 * GB));
    const struct {
        const char* name;
        const char* selfCgroup;
        size_t room;
    } cases[] = {
        {"v2 scope", "0::/user.slice/s.scope\n", 2 * GB},
        {"v2 slice without a limit", "0::/user.slice\n", SIZE_MAX},
        {"v2 over its limit", "0::/tight\n", 0},
        {"v1 job: its parent's limit is smaller", "12:cpu,cpuacct:/x\n7:memory:/jobs/a\n0::/\n", GB},
        {"v1 with the memory controller among others", "4:blkio,memory:/jobs\n", GB},
        {"a path the mount does not show: the levels it does", "0::/user.slice/s.scope/inner/deeper\n", 2 * GB},
        {"v2 group full of page cache", "0::/cached.scope\n", 3 * GB},
        {"v1 group full of page cache", "9:memory:/cached\n", 3 * GB},
        {"nothing", "", SIZE_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(gw::cgroupMemoryAvailable(c.selfCgroup, root), c.room) << c.name;
    fs::remove_all(root);
}

// The page cache the kernel drops at once is room whether it is active or not: a 3 GB group
// holding 2.5 GB of file cache takes a 24 MP photo (about 42 bytes a pixel through a whole
// enhance). Cache it cannot just drop (mapped, dirty, under writeback, tmpfs) is use, and a
// group full of anonymous memory has no room, however the counts read.
TEST(MemoryLimit, TheCacheTheKernelCanDropIsRoom) {
    namespace fs = std::filesystem;
    std::string name = (fs::path(::testing::TempDir()) / "gw-cgroup-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(name.data()));
    const fs::path root = name;
    constexpr double GB = double(size_t{1} << 30);
    auto bytes = [&](double gb) { return std::to_string(size_t(gb * GB)); };
    const struct {
        const char* name;
        bool v1;
        double limitGB, usageGB;
        std::string stat;
        double roomGB;
    } cases[] = {
        {"v2: 2.5 GB of active file cache", false, 3, 3,
         "anon " + bytes(0.5) + "\nfile " + bytes(2.5) + "\nactive_file " + bytes(2.5) +
             "\ninactive_file 0\nfile_mapped 0\nfile_dirty 0\nfile_writeback 0\nshmem 0",
         2.5},
        {"v1: 2.5 GB of active file cache", true, 3, 3,
         "cache 0\nrss 0\nactive_file 0\ntotal_cache " + bytes(2.5) + "\ntotal_rss " + bytes(0.5) +
             "\ntotal_active_file " + bytes(2.5) +
             "\ntotal_inactive_file 0\ntotal_mapped_file 0\ntotal_dirty 0\ntotal_writeback 0\ntotal_shmem 0",
         2.5},
        {"v2: mapped, dirty and writeback pages stay", false, 3, 3,
         "anon " + bytes(0.5) + "\nfile " + bytes(2.5) + "\nactive_file " + bytes(2.5) + "\nfile_mapped " + bytes(1) +
             "\nfile_dirty " + bytes(0.5) + "\nfile_writeback " + bytes(0.25),
         0.75},
        {"v1: the children's mapped, dirty and writeback pages stay", true, 3, 3,
         "cache " + bytes(2.5) + "\nmapped_file 0\ndirty 0\nwriteback 0\ntotal_cache " + bytes(2.5) +
             "\ntotal_mapped_file " + bytes(1) + "\ntotal_dirty " + bytes(0.5) + "\ntotal_writeback " + bytes(0.25),
         0.75},
        {"v2: tmpfs files can only go to swap", false, 3, 3, "file " + bytes(2.5) + "\nshmem " + bytes(2), 0.5},
        {"v1: tmpfs files can only go to swap", true, 3, 3,
         "total_cache " + bytes(2.5) + "\ntotal_shmem " + bytes(2), 0.5},
        {"v2: full of anonymous memory", false, 3, 3, "anon " + bytes(3) + "\nfile 0\nactive_file 0", 0},
        {"v1: full of anonymous memory", true, 3, 3, "total_rss " + bytes(3) + "\ntotal_cache 0", 0},
        {"more mapped than cached (read while it changed)", false, 3, 3,
         "file " + bytes(1) + "\nfile_mapped " + bytes(2), 0},
        {"more cached than used: the limit bounds the room", false, 3, 2, "file " + bytes(2.5), 3},
        {"counts at the top of 64 bits", false, 3, 3,
         "file " + bytes(2) + "\nfile_dirty 18446744073709551615\nfile_writeback 18446744073709551615", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const fs::path group = root / (c.v1 ? "memory" : "") / ("g" + std::to_string(i));
        fs::create_directories(group);
        std::ofstream(group / (c.v1 ? "memory.limit_in_bytes" : "memory.max")) << bytes(c.limitGB) << "\n";
        std::ofstream(group / (c.v1 ? "memory.usage_in_bytes" : "memory.current")) << bytes(c.usageGB) << "\n";
        std::ofstream(group / "memory.stat") << c.stat << "\n";
        const std::string self = (c.v1 ? "5:memory:/g" : "0::/g") + std::to_string(i) + "\n";
        EXPECT_EQ(gw::cgroupMemoryAvailable(self, root), size_t(c.roomGB * GB)) << c.name;
    }
    // The photo the room is for: 24 MP through a whole enhance, about 42 bytes a pixel.
    const double photo = 24e6 * 42;
    EXPECT_GT(double(gw::cgroupMemoryAvailable("0::/g0\n", root)), photo);
    EXPECT_GT(double(gw::cgroupMemoryAvailable("5:memory:/g1\n", root)), photo);
    EXPECT_LT(double(gw::cgroupMemoryAvailable("0::/g2\n", root)), photo);
    fs::remove_all(root);
}
