#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/GWEntitiesStorage.h"
#include "app/GWFilesManager.h"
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

TEST(EntitiesStorage, FolderIsTheFilesManagersEntitiesFolder) {
    ScratchHome home;
    EXPECT_EQ(GWEntitiesStorage::entitiesDirectoryPath(),
              home.path() / "XDG_DATA_HOME" / "Glintwell" / "com.kestrova.glintwell" / "Entities");
    EXPECT_EQ(GWEntitiesStorage::entitiesDirectoryPath(), GWFilesManager::sharedManager().entitiesDirectoryPath());
}

TEST(EntitiesStorage, WritingAKeyTwiceAppendsAndRepoints) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    const auto first = bytes(100, 1), second = bytes(37, 9);
    const uint64_t header = GWEntitiesStorage::recordHeaderSize("K");
    ASSERT_TRUE(storage.writeEntityData(first, "K"));
    ASSERT_TRUE(storage.writeEntityData(second, "K"));
    EXPECT_EQ(storage.recordForKey("K"), (GWEntitiesStorage::Record{header + 100, header + 37}));
    EXPECT_EQ(storage.readEntityDataForKey("K"), second);
    EXPECT_EQ(fileSize(storage.storageDataPath()), 2 * header + 137);
    EXPECT_EQ(storage.storedBytes(), header + 37) << "the first record is not read again";
}

TEST(EntitiesStorage, EmptyDataIsNeverRecorded) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    EXPECT_FALSE(storage.writeEntityData({}, "K"));
    EXPECT_FALSE(storage.isEntityDataStoredForKey("K"));
}

TEST(EntitiesStorage, RecordsOutsideTheDataFileOrOfAnotherKeyReadAsAbsent) {
    ScratchHome home;
    const auto folder = home.path() / "E";
    // A data file of another run with one record of "kept" and one of "other".
    {
        GWEntitiesStorage earlier(folder);
        ASSERT_TRUE(earlier.writeEntityData(bytes(30, 4), "kept"));
        ASSERT_TRUE(earlier.writeEntityData(bytes(20, 5), "other"));
    }
    const uint64_t kept = GWEntitiesStorage::recordHeaderSize("kept") + 30;
    const uint64_t other = GWEntitiesStorage::recordHeaderSize("other") + 20;
    // Its entries: the right one, one that names the other key's record, one inside a record,
    // one past the file's end, one that asks for a terabyte, one whose offset plus length
    // wraps around.
    writeMap(folder, {{"kept", ValueArray{Value(0ULL), Value(kept)}},
                      {"stale", ValueArray{Value(kept), Value(other)}},
                      {"inside", ValueArray{Value(2ULL), Value(3ULL)}},
                      {"past", ValueArray{Value(kept + other), Value(5ULL)}},
                      {"huge", ValueArray{Value(0ULL), Value(1ULL << 40)}},
                      {"wrap", ValueArray{Value(4ULL), Value(~0ULL - 1)}},
                      {"malformed", ValueArray{Value(1ULL)}}});
    GWEntitiesStorage storage(folder);
    EXPECT_EQ(storage.readEntityDataForKey("kept"), bytes(30, 4));
    for (const char* key : {"stale", "inside", "past", "huge", "wrap", "malformed", "absent"}) {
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
    const uint64_t length = GWEntitiesStorage::recordHeaderSize("K") + 10;
    EXPECT_EQ(storage.recordForKey("K"), (GWEntitiesStorage::Record{0, length}));
    EXPECT_EQ(fileSize(folder / GWEntitiesStorage::kDataFileName), length);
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
    EXPECT_EQ(storage.recordForKey("B"), (GWEntitiesStorage::Record{0, GWEntitiesStorage::recordHeaderSize("B") + 20}));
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
    // The archive in parts stops where the limit is, in the middle of its data.
    auto archive = PropertyList::BinaryWriter::lay(Value(ValueDictionary{{"image", bytes(100000, 3)}}));
    ASSERT_TRUE(archive.ok());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = storage.writeEntityData(bytes(100000, 2), "big");
    const bool writtenInParts = storage.writeEntityDataInParts(*archive, "big in parts");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_FALSE(writtenInParts);
    EXPECT_FALSE(storage.isEntityDataStoredForKey("big"));
    EXPECT_FALSE(storage.isEntityDataStoredForKey("big in parts"));
    EXPECT_EQ(fileSize(storage.storageDataPath()), GWEntitiesStorage::recordHeaderSize("kept") + 100);
    EXPECT_EQ(storage.readEntityDataForKey("kept"), bytes(100, 1));
}

// An entity handed over in parts (as the image manager stores it later) is one record of the
// usual layout behind the one before it, and reads back as the entity.
TEST(EntitiesStorage, AnEntityWrittenInPartsReadsBack) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    ASSERT_TRUE(storage.writeEntityData(bytes(100, 1), "before"));
    const int64_t w = 40, h = 30;
    auto* pixels = static_cast<float*>(std::malloc(size_t(w * h * 4) * sizeof(float)));
    ASSERT_NE(pixels, nullptr);
    for (int64_t i = 0; i < w * h * 4; ++i) pixels[i] = float(i % 97) / 64.0f - 0.25f;
    auto image = GWImage::initWithBuffer(pixels, w, h);
    ASSERT_TRUE(image);
    auto entity = std::make_shared<GWOriginalGWImageEntity>();
    entity->setCachedImage(image);
    const uint64_t archiveSize = entity->entityDataInParts()->size();

    storage.writeEntityDataLater([entity] { return entity->entityDataInParts(); }, "parts");
    ASSERT_TRUE(storage.waitForQueuedWork(std::chrono::seconds(30)));
    const uint64_t start = GWEntitiesStorage::recordHeaderSize("before") + 100;
    EXPECT_EQ(storage.recordForKey("parts"),
              (GWEntitiesStorage::Record{start, GWEntitiesStorage::recordHeaderSize("parts") + archiveSize}));
    EXPECT_EQ(fileSize(storage.storageDataPath()), start + GWEntitiesStorage::recordHeaderSize("parts") + archiveSize);
    auto read = storage.readEntityDataForKey("parts");
    ASSERT_TRUE(read);
    auto back = entityWithData<GWOriginalGWImageEntity>(*read);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->cachedImage());
    ASSERT_EQ(back->cachedImage()->imageWidth(), uint64_t(w));
    ASSERT_EQ(back->cachedImage()->imageHeight(), uint64_t(h));
    EXPECT_EQ(std::memcmp(back->cachedImage()->data(), image->data(), size_t(w * h * 4) * sizeof(float)), 0);
    EXPECT_EQ(storage.readEntityDataForKey("before"), bytes(100, 1));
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

// The private folders in the entities folder, by name.
std::vector<std::filesystem::path> privateFolders(const std::filesystem::path& parent) {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// The other program of the tests below: this test program started again with the role and
// the store's folder in its environment. (A fork of a program whose threads already run may
// not start threads of its own.) Without them it is not a test: it is skipped.
constexpr const char* kRoleVariable = "GW_TEST_OTHER_STORE_PROGRAM";
constexpr const char* kFolderVariable = "GW_TEST_OTHER_STORE_FOLDER";

TEST(EntitiesStorageOtherProgram, PlaysTheRoleItIsGiven) {
    const char* role = std::getenv(kRoleVariable);
    const char* folder = std::getenv(kFolderVariable);
    if (!role || !folder) GTEST_SKIP() << "started by the two-program tests";
    const std::filesystem::path parent(folder);
    if (std::string(role) == "second") {  // its own storage on the same folder, until it quits
        auto second = GWEntitiesStorage::privateStorage(parent);
        const bool ok = second->writeEntityData(ValueData(1000, 'B'), "photo2_key") &&
                        !second->isEntityDataStoredForKey("photo1_key") &&
                        second->readEntityDataForKey("photo2_key") == ValueData(1000, 'B');
        second->cleanupEntitiesStorage();
        second->waitForQueuedWork(std::chrono::seconds(30));
        ::_exit(ok ? 0 : 1);
    }
    if (std::string(role) == "crashed") {
        auto crashed = GWEntitiesStorage::privateStorage(parent);
        const bool ok = crashed->writeEntityData(bytes(4000, 2), "crashed");
        ::_exit(ok ? 0 : 1);  // no cleanup, no destructor
    }
    ::_exit(2);
}

// Runs the other program in a role and waits for it; its exit status, or -1.
int runOtherProgram(const std::string& role, const std::filesystem::path& parent) {
    std::vector<std::string> environment{std::string(kRoleVariable) + "=" + role,
                                         std::string(kFolderVariable) + "=" + parent.string()};
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::string filter = "--gtest_filter=EntitiesStorageOtherProgram.PlaysTheRoleItIsGiven";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Two programs at once (a window and a plug-in run): each has a store of its own, and one
// never reads or destroys the other's records.
TEST(EntitiesStorage, TwoProgramsKeepTheirOwnRecords) {
    ScratchHome home;
    const auto parent = home.path() / "Entities";
    auto first = GWEntitiesStorage::privateStorage(parent);
    ASSERT_TRUE(first->writeEntityData(ValueData(1000, 'A'), "photo1_key"));
    EXPECT_EQ(runOtherProgram("second", parent), 0);
    EXPECT_EQ(first->readEntityDataForKey("photo1_key"), ValueData(1000, 'A'));
    EXPECT_FALSE(first->isEntityDataStoredForKey("photo2_key"));
    const auto folders = privateFolders(parent);
    ASSERT_EQ(folders.size(), 1u) << "the second program's folder goes at its quit";
    struct stat info {};
    ASSERT_EQ(::stat(folders[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    first->cleanupEntitiesStorage();
    ASSERT_TRUE(first->waitForQueuedWork(std::chrono::seconds(30)));
    EXPECT_TRUE(privateFolders(parent).empty()) << "the quit removes the folder";
}

// A quit whose work outlasts its bound ends the process without waiting for the storage's
// queue: the folder goes at once, and a write still on its way afterwards makes none again.
TEST(EntitiesStorage, AQuitThatCannotWaitRemovesTheFolderAtOnce) {
    ScratchHome home;
    const auto parent = home.path() / "Entities";
    const pid_t child = ::fork();
    if (child == 0) {
        auto storage = GWEntitiesStorage::privateStorage(parent);
        bool ok = storage->writeEntityData(bytes(4000, 1), "written before the quit");
        storage->removePrivateFolderNow();
        ok = ok && !storage->writeEntityData(bytes(4000, 2), "written after the quit");
        ::_exit(ok ? 0 : 1);  // as the program ends: no cleanup, no destructor
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(privateFolders(parent).empty());
}

// A program that ended without its quit (a crash) leaves its folder; the next program to
// start removes it, and never the folder of a program still running.
TEST(EntitiesStorage, FoldersOfProgramsThatAreGoneAreRemovedAtTheNextStart) {
    ScratchHome home;
    const auto parent = home.path() / "Entities";
    auto running = GWEntitiesStorage::privateStorage(parent);
    ASSERT_TRUE(running->writeEntityData(bytes(10, 1), "running"));
    ASSERT_EQ(runOtherProgram("crashed", parent), 0);
    ASSERT_EQ(privateFolders(parent).size(), 2u);
    auto next = GWEntitiesStorage::privateStorage(parent);
    ASSERT_TRUE(next->writeEntityData(bytes(10, 3), "next"));
    EXPECT_EQ(privateFolders(parent).size(), 2u) << "the running program's folder and the new one";
    EXPECT_EQ(running->readEntityDataForKey("running"), bytes(10, 1));
    next.reset();
    running.reset();
    EXPECT_TRUE(privateFolders(parent).empty());
}

// Past its budget the data file drops its oldest records, and gives their disk blocks back.
TEST(EntitiesStorage, PastItsBudgetTheOldestRecordsGo) {
    ScratchHome home;
    GWEntitiesStorage storage(home.path() / "E");
    const uint64_t record = GWEntitiesStorage::recordHeaderSize("K0") + 64 * 1024;
    storage.setBudget(3 * record + 100);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(storage.writeEntityData(bytes(64 * 1024, uint8_t(i)), "K" + std::to_string(i)));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(storage.isEntityDataStoredForKey("K" + std::to_string(i)), i >= 3);
        if (i >= 3) EXPECT_EQ(storage.readEntityDataForKey("K" + std::to_string(i)), bytes(64 * 1024, uint8_t(i)));
    }
    EXPECT_EQ(storage.storedBytes(), 3 * record);
    struct stat info {};
    ASSERT_EQ(::stat(storage.storageDataPath().c_str(), &info), 0);
    EXPECT_LE(uint64_t(info.st_blocks) * 512, 3 * record + 3 * 4096) << "the dropped records' blocks are free";
    EXPECT_FALSE(storage.writeEntityData(bytes(4 * record, 9), "larger than the budget"));
    EXPECT_GE(GWEntitiesStorage::budgetForFreeSpace(0), 256ULL << 20);
    EXPECT_LE(GWEntitiesStorage::budgetForFreeSpace(1ULL << 50), 4ULL << 30);
    EXPECT_EQ(GWEntitiesStorage::budgetForFreeSpace(8ULL << 30), 2ULL << 30);
}

}  // namespace
}  // namespace gw
