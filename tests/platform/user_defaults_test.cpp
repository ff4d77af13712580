/*
 * Checks a key-value settings store that keeps its values in a property list file. The tests set
 * values through one store object, then open another on the same path, so that what it answers has
 * to come from the file and not from the first object's memory. They cover typed values and
 * registered defaults, background writes, separate suites, a damaged file and several writing
 * threads. The fixture gives each test a folder of its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"

namespace {

namespace fs = std::filesystem;

struct UserDefaultsTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // The folder carries the running test's name, so tests do not meet each other's files;
        // clearing it first drops what an aborted run left behind.
        dir = fs::path(::testing::TempDir()) / ("defaults-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // With an error code the removal reports failure instead of throwing out of the teardown.
        fs::remove_all(dir, ec);
    }
};

TEST_F(UserDefaultsTest, ValuesPersistAndRegisteredDefaultsAnswerOtherwise) {
    auto file = dir / "d.plist";
    {
        gw::UserDefaults defaults(file);
        defaults.registerDefaults({{"GWSuperPresetManagerFaceAreaPercentKey", 0.08}});
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("GWSuperPresetManagerFaceAreaPercentKey"), 0.08);
        // The subtraction is done in float, so the value read back as a double is
        // 0.09999000281095505 and not 0.09999. It also has to win over the registered 0.08.
        EXPECT_TRUE(defaults.setFloat("GWSuperPresetManagerFaceAreaPercentKey", 0.1f - 0.00001f));
        EXPECT_TRUE(defaults.setBool("GWOnboardingControllerShowKey", true));
        EXPECT_TRUE(defaults.setString("PreviousExportImageTypeKey", "public.jpeg"));
        EXPECT_TRUE(defaults.setInteger("gone", 5));
        EXPECT_TRUE(defaults.removeObjectForKey("gone"));
    }
    // No defaults are registered on this object, so its answers cannot come from them.
    gw::UserDefaults reread(file);
    // Floats are kept at float precision, as the platform stores them.
    EXPECT_EQ(reread.doubleForKey("GWSuperPresetManagerFaceAreaPercentKey"), 0.09999000281095505);
    EXPECT_TRUE(reread.boolForKey("GWOnboardingControllerShowKey"));
    EXPECT_EQ(reread.stringForKey("PreviousExportImageTypeKey"), "public.jpeg");
    EXPECT_TRUE(reread.objectForKey("gone").isNull());
    EXPECT_EQ(reread.integerForKey("never set"), 0);
}

// A value set in the background answers at once; the file gets the last value of each key,
// keeps what another process wrote meanwhile, and nothing waiting is lost when the suite goes.
TEST_F(UserDefaultsTest, BackgroundWritesAnswerAtOnceAndReachTheFileLastValueWinning) {
    auto file = dir / "d.plist";
    {
        gw::UserDefaults defaults(file);
        gw::UserDefaults other(file);  // another process
        // Written after the first object was constructed: if that one later saved only what it
        // knew from its start, this key would be lost.
        EXPECT_TRUE(other.setString("theirs", "kept"));
        for (int i = 1; i <= 50; ++i) {
            defaults.setObjectInBackground("GWPhaseTime", gw::Value(int64_t(i)));
            EXPECT_EQ(defaults.integerForKey("GWPhaseTime"), i);
        }
        defaults.setObjectInBackground("gone", gw::Value(int64_t(1)));
        // A null value stands for removal, and being set after the 1 it decides what the file
        // gets.
        defaults.setObjectInBackground("gone", gw::Value());
        EXPECT_TRUE(defaults.objectForKey("gone").isNull());
        // Without this the fresh object below could read the file before the waiting values are in
        // it.
        EXPECT_TRUE(defaults.synchronize());
        gw::UserDefaults reread(file);
        EXPECT_EQ(reread.integerForKey("GWPhaseTime"), 50);
        EXPECT_EQ(reread.stringForKey("theirs"), "kept");
        EXPECT_TRUE(reread.objectForKey("gone").isNull());
        // A synchronous write of another key keeps the value still waiting.
        defaults.setObjectInBackground("GWPhaseTime", gw::Value(int64_t(51)));
        EXPECT_TRUE(defaults.setBool("GWOnboardingControllerShowKey", true));
        defaults.setObjectInBackground("GWPhaseTime", gw::Value(int64_t(52)));
    }
    // Nothing synchronized after 52 was set, so the end of the block above has to write it.
    gw::UserDefaults reread(file);
    EXPECT_EQ(reread.integerForKey("GWPhaseTime"), 52);
    EXPECT_TRUE(reread.boolForKey("GWOnboardingControllerShowKey"));
    EXPECT_EQ(reread.stringForKey("theirs"), "kept");
}

TEST_F(UserDefaultsTest, SuitesAreSeparateFilesUnderTheConfigFolder) {
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    auto& standard = gw::UserDefaults::standard();
    auto& group = gw::UserDefaults::applicationGroup();
    EXPECT_EQ(&standard, &gw::UserDefaults::standard());
    ASSERT_NE(&standard, &group);
    EXPECT_EQ(standard.file().parent_path(), gw::paths::configDirectory());
    EXPECT_TRUE(group.setBool("kGWGlintwellSoundsDisabled", true));
    EXPECT_TRUE(standard.setBool("GWOnboardingControllerShowKey", true));
    EXPECT_FALSE(standard.boolForKey("kGWGlintwellSoundsDisabled"));
    EXPECT_FALSE(group.boolForKey("GWOnboardingControllerShowKey"));
    EXPECT_TRUE(fs::exists(group.file()));
    EXPECT_NE(group.file(), standard.file());
    // A suite's name becomes part of a file path, so one that climbs out of the folder throws.
    EXPECT_THROW(gw::UserDefaults::suite("../escape"), gw::PreconditionError);
}

TEST_F(UserDefaultsTest, CorruptFileIsSetAsideAndDefaultsStartEmpty) {
    auto file = dir / "d.plist";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store opens it.
    std::ofstream(file) << "<plist><dict><key>half";
    gw::UserDefaults defaults(file);
    EXPECT_TRUE(defaults.objectForKey("half").isNull());
    EXPECT_FALSE(fs::exists(file));
    size_t asides = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("d.plist.corrupt-", 0) == 0) ++asides;
    EXPECT_EQ(asides, 1u);
    EXPECT_TRUE(defaults.setInteger("fresh", 1));
    EXPECT_EQ(gw::UserDefaults(file).integerForKey("fresh"), 1);
}

TEST_F(UserDefaultsTest, WritersOnSeveralThreadsLoseNothing) {
    auto file = dir / "d.plist";
    gw::UserDefaults defaults(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The keys never overlap: thread 2 writes k20 to k29, and the four together k0 to k39.
            for (int i = 0; i < 10; ++i) defaults.setInteger("k" + std::to_string(t * 10 + i), t * 10 + i);
        });
    for (auto& thread : threads) thread.join();
    gw::UserDefaults reread(file);
    for (int k = 0; k < 40; ++k) EXPECT_EQ(reread.integerForKey("k" + std::to_string(k)), k);
}

}  // namespace
