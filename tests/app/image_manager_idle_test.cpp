/*
 * Checks that waitUntilIdle covers work that begins while it waits, across the entity queue, the
 * processing queue and the manager's serial queue, and that it returns false when its time runs
 * out. A gated operation makes the chain's start certain; a second test cancels real photos and
 * expects empty queues.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "image_manager_test_support.h"

namespace gw {
namespace {

using namespace gw::testing;

TEST(ImageManagerIdle, WaitsForWorkThatStartsMoreWorkAndGivesUpAtTheBound) {
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    GWIManager* raw = manager.get();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> followUpRan{false};
    // An entity worker held until the test lets it go; as it ends it queues a processing step,
    // which in turn queues a step on "iManagerQueue".
    stores.entityQueue->addOperation([gate, raw, &followUpRan] {
        gate.wait();
        raw->ipQueue().addOperation(
            [&followUpRan] { GWIManager::iManagerQueue().async([&followUpRan] { followUpRan.store(true); }); });
    });

    // With the worker still at the gate and no time allowed, the wait must report failure rather
    // than block.
    EXPECT_FALSE(manager->waitUntilIdle(std::chrono::milliseconds(0)));
    release.set_value();
    // The follow-up steps are not queued yet when this wait may begin, so a single look at each
    // queue in turn could miss them.
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(2)));
    EXPECT_TRUE(followUpRan.load());
    EXPECT_EQ(stores.entityQueue->operationCount(), 0u);
    EXPECT_EQ(manager->ipQueue().operationCount(), 0u);
}

TEST(ImageManagerIdle, AfterCancellingAPhotoInFlightNothingOfItRuns) {
    const auto photos = facePhotos();
    if (photos.empty()) GTEST_SKIP() << "fixture photos are missing";
    ScratchHome home;
    auto stores = freshStores(home.path());
    auto manager = GWIManager::create(stores);
    manager->processImagesWithPaths({photos.front().string(), photos.back().string()}, {198, 132});
    manager->cancelAll();
    ASSERT_TRUE(manager->waitUntilIdle(std::chrono::minutes(2)));
    EXPECT_EQ(stores.entityQueue->operationCount(), 0u);
    // Asked first because the cancel may come before a queue was needed, and ipQueue() would make
    // one just to count it.
    if (manager->hasIpQueue()) {
        EXPECT_EQ(manager->ipQueue().operationCount(), 0u);
    }
    if (manager->hasFaceQueue()) {
        EXPECT_EQ(manager->faceQueue().operationCount(), 0u);
    }
}

}  // namespace
}  // namespace gw
