#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>

#include "app/GWEntitiesStorage.h"
#include "image/GWImage.h"
#include "image/entities/GWImageEntities.h"
#include "image_manager_test_support.h"
#include "platform/md5.h"
#include "platform/property_list.h"

namespace gw {
namespace {

using testing::ScratchHome;

ValueData bytes(size_t n, uint8_t seed) {
    ValueData d(n);
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(seed + i * 7);
    return d;
}

uint64_t fileSize(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : uint64_t(size);
}

void writeMap(const std::filesystem::path& folder, const ValueDictionary& entries) {
    std::filesystem::create_directories(folder);
    ASSERT_FALSE(PropertyList::writeFile(folder / GWEntitiesStorage::kMapFileName, Value(entries),
                                         PropertyList::Format::XML)
                     .has_value());
}

TEST(EntitiesStorage, FolderIsTheCacheHomesBundleEntities) {
    ScratchHome home;
    EXPECT_EQ(GWEntitiesStorage::entitiesDirectoryPath(),
              home.path() / "XDG_CACHE_HOME" / "com.kestrova.glintwell" / "Entities");
}

TEST(EntitiesStorage, WritingAKeyTwiceAppendsAndRepoints) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    const auto first = bytes(100, 1), second = bytes(37, 9);
    ASSERT_TRUE(storage.writeEntityData(first, "K"));
    ASSERT_TRUE(storage.writeEntityData(second, "K"));
    EXPECT_EQ(storage.recordForKey("K"), (GWEntitiesStorage::Record{100, 37}));
    EXPECT_EQ(storage.readEntityDataForKey("K"), second);
    EXPECT_EQ(fileSize(storage.storageDataPath()), 137u);
}

TEST(EntitiesStorage, EmptyDataIsNeverRecorded) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    EXPECT_FALSE(storage.writeEntityData({}, "K"));
    EXPECT_FALSE(storage.isEntityDataStoredForKey("K"));
}

TEST(EntitiesStorage, RecordsOutsideTheDataFileReadAsAbsent) {
    ScratchHome home;
    const auto folder = home.path() / "E";
    // Entries of another run: one inside the file, one past its end, one that asks for a
    // terabyte, one whose offset plus length wraps around.
    writeMap(folder, {{"inside", ValueArray{Value(2ULL), Value(3ULL)}},
                      {"past", ValueArray{Value(8ULL), Value(5ULL)}},
                      {"huge", ValueArray{Value(0ULL), Value(1ULL << 40)}},
                      {"wrap", ValueArray{Value(4ULL), Value(~0ULL - 1)}},
                      {"malformed", ValueArray{Value(1ULL)}}});
    { std::ofstream(folder / GWEntitiesStorage::kDataFileName, std::ios::binary) << "0123456789"; }
    GWEntitiesStorage storage(folder);
    EXPECT_EQ(storage.readEntityDataForKey("inside"), (ValueData{'2', '3', '4'}));
    for (const char* key : {"past", "huge", "wrap", "malformed", "absent"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(storage.readEntityDataForKey(key).has_value());
    }
    EXPECT_TRUE(storage.isEntityDataStoredForKey("past"));
    EXPECT_FALSE(storage.isEntityDataStoredForKey("malformed"));
}

TEST(EntitiesStorage, DataFileOfAnEarlierRunWithoutIndexIsEmptiedAtFirstUse) {
    ScratchHome home;
    const auto folder = home.path() / "E";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / GWEntitiesStorage::kDataFileName, std::ios::binary) << std::string(5000, 'x'); }
    GWEntitiesStorage storage(folder);
    ASSERT_TRUE(storage.writeEntityData(bytes(10, 3), "K"));
    EXPECT_EQ(storage.recordForKey("K"), (GWEntitiesStorage::Record{0, 10}));
    EXPECT_EQ(fileSize(folder / GWEntitiesStorage::kDataFileName), 10u);
}

TEST(EntitiesStorage, CleanupForPathDropsOnlyThatPathsKeys) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    const std::string p = "/photos/p.jpg";
    const std::string pKeys[] = {entityKey("GWOriginalImageEntity", p, ""), entityKey("GWProcessedImageEntity", p, "")};
    const std::string other = entityKey("GWOriginalImageEntity", "/photos/q.jpg", "");
    for (const auto& key : pKeys) ASSERT_TRUE(storage.writeEntityData(bytes(4, 1), key));
    ASSERT_TRUE(storage.writeEntityData(bytes(4, 2), other));
    const auto sizeBefore = fileSize(storage.storageDataPath());
    storage.cleanupEntitiesStorageWithPath(p);
    for (const auto& key : pKeys) EXPECT_FALSE(storage.isEntityDataStoredForKey(key));
    EXPECT_TRUE(storage.isEntityDataStoredForKey(other));
    EXPECT_EQ(fileSize(storage.storageDataPath()), sizeBefore);
}

TEST(EntitiesStorage, CleanupDeletesTheDataFileAndTheNextWriteStartsAtZero) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    ASSERT_TRUE(storage.writeEntityData(bytes(50, 1), "A"));
    storage.cleanupEntitiesStorage();
    ASSERT_TRUE(storage.waitForQueuedWork(std::chrono::seconds(30)));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "E" / GWEntitiesStorage::kDataFileName));
    EXPECT_FALSE(storage.isEntityDataStoredForKey("A"));
    ASSERT_TRUE(storage.writeEntityData(bytes(20, 2), "B"));
    EXPECT_EQ(storage.recordForKey("B"), (GWEntitiesStorage::Record{0, 20}));
}

// A file-size limit makes the append fail the way a full disk does: the write answers NO,
// the index is unchanged, no partial record stays, and the process goes on.
TEST(EntitiesStorage, FailedAppendIsAnErrorResult) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    ASSERT_TRUE(storage.writeEntityData(bytes(100, 1), "kept"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = storage.writeEntityData(bytes(100000, 2), "big");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_FALSE(storage.isEntityDataStoredForKey("big"));
    EXPECT_EQ(fileSize(storage.storageDataPath()), 100u);
    EXPECT_EQ(storage.readEntityDataForKey("kept"), bytes(100, 1));
}

// A preview-sized float original (2000 x 2000 ARGB floats, 64 MB) goes through the data file
// and comes back with every bit.
TEST(EntitiesStorage, LargeFloatOriginalRoundTripsBitExactly) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    const int64_t w = 2000, h = 2000;
    auto* pixels = static_cast<float*>(std::malloc(size_t(w * h * 4) * sizeof(float)));
    ASSERT_NE(pixels, nullptr);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> values(-0.5f, 3.0f);  // RAW values beyond 1 included
    for (int64_t i = 0; i < w * h * 4; ++i) pixels[i] = values(random);
    auto image = GWImage::initWithBuffer(pixels, w, h);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->bytesPerRow() * image->imageHeight(), 64'000'000u);
    auto entity = std::make_shared<GWOriginalGWImageEntity>();
    entity->setCachedImage(image);
    auto data = entity->entityData();
    ASSERT_TRUE(data);
    ASSERT_TRUE(storage.writeEntityData(*data, "original"));
    auto read = storage.readEntityDataForKey("original");
    ASSERT_TRUE(read);
    auto back = entityWithData<GWOriginalGWImageEntity>(*read);
    ASSERT_TRUE(back);
    auto backImage = back->cachedImage();
    ASSERT_TRUE(backImage);
    ASSERT_EQ(backImage->imageWidth(), uint64_t(w));
    ASSERT_EQ(backImage->imageHeight(), uint64_t(h));
    EXPECT_EQ(std::memcmp(backImage->data(), image->data(), size_t(w * h * 4) * sizeof(float)), 0);
}

}  // namespace
}  // namespace gw
