#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/GWEntitiesCache.h"
#include "image_manager_test_support.h"
#include "platform/large_buffer.h"
#include "platform/md5.h"

namespace gw {
namespace {

using testing::CostEntity;

// One step of a scenario: store a key with a cost, or look a key up.
struct Step {
    enum Kind { Store, Lookup } kind;
    std::string key;
    uint64_t cost = 0;
};

// States how much memory the machine can give while it lives: the fixed threshold holds for
// the scenarios in bytes below when the machine is large.
class StatedMemory {
public:
    explicit StatedMemory(size_t bytes) { setAvailableMemoryBytes(bytes); }
    ~StatedMemory() { setAvailableMemoryBytes(0); }
    StatedMemory(const StatedMemory&) = delete;
    StatedMemory& operator=(const StatedMemory&) = delete;
};
constexpr size_t kLargeMachine = size_t{1} << 40;

struct EvictionCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> remaining;  // sorted
};

TEST(EntitiesCache, EvictionFollowsTouchOrderAndCosts) {
    const StatedMemory large(kLargeMachine);
    const std::vector<EvictionCase> cases = {
        // 5,000,000,000 is above the threshold: the older goes, 2,000,000,000 is below the target.
        {"older goes first", {{Step::Store, "A", 3'000'000'000}, {Step::Store, "B", 2'000'000'000}}, {"B"}},
        {"threshold itself keeps all", {{Step::Store, "A", 2'999'999'999}, {Step::Store, "B", 2'000'000'000}}, {"A", "B"}},
        {"cost 0 is never evicted",
         {{Step::Store, "Z", 0}, {Step::Store, "A", 3'000'000'000}, {Step::Store, "B", 2'000'000'000}},
         {"B", "Z"}},
        // A looked up after B is stored is newer than B: B goes, and 3,000,000,001 is below the target.
        {"lookup makes recent",
         {{Step::Store, "A", 2'000'000'000},
          {Step::Store, "B", 2'000'000'000},
          {Step::Lookup, "A"},
          {Step::Store, "C", 1'000'000'001}},
         {"A", "C"}},
        // Going below the target takes the two oldest.
        {"walks until below the target",
         {{Step::Store, "A", 1'000'000'000},
          {Step::Store, "B", 1'000'000'000},
          {Step::Store, "C", 1'000'000'000},
          {Step::Store, "D", 2'400'000'000}},
         {"C", "D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GWEntitiesCache cache;
        for (const auto& step : c.steps) {
            if (step.kind == Step::Store) cache.setEntity(std::make_shared<CostEntity>(step.cost), step.key);
            else cache.entityForKey(step.key);
        }
        auto keys = cache.keys();
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.remaining);
    }
}

// The same two stores on machines of different sizes: a quarter of what the machine can give
// (with the cache's own bytes counted in) is the most the cache keeps.
TEST(EntitiesCache, TheBudgetFollowsTheMemoryTheMachineCanGive) {
    struct Case {
        const char* name;
        size_t available;
        std::vector<std::string> remaining;  // sorted
    };
    const Case cases[] = {
        {"large machine: the fixed threshold", kLargeMachine, {"A", "B"}},
        {"unknown: the fixed threshold", SIZE_MAX, {"A", "B"}},
        // (6,000,000,000 + 2,000,000,000) / 4 = 2,000,000,000: both stay.
        {"at the budget", 6'000'000'000, {"A", "B"}},
        // (4,000,000,000 + 2,000,000,000) / 4 = 1,500,000,000: A goes, B is below 0.7 of it.
        {"small machine", 4'000'000'000, {"B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatedMemory memory(c.available);
        GWEntitiesCache cache;
        cache.setEntity(std::make_shared<CostEntity>(1'000'000'000), "A");
        cache.setEntity(std::make_shared<CostEntity>(1'000'000'000), "B");
        auto keys = cache.keys();
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.remaining);
    }
}

// An entity whose cost changes between the sum and the walk (a processed image that keeps a
// larger render while cached) must not make the pass empty the cache.
class GrowingEntity : public CostEntity {
public:
    uint64_t cost() const override { return reads_++ == 0 ? 3'000'000'000 : 6'000'000'000; }

private:
    mutable std::atomic<int> reads_{0};
};

TEST(EntitiesCache, CostChangingDuringEvictionDoesNotWipeTheCache) {
    const StatedMemory large(kLargeMachine);
    GWEntitiesCache cache;
    cache.setEntity(std::make_shared<GrowingEntity>(), "grown");
    cache.setEntity(std::make_shared<CostEntity>(2'000'000'000), "B");
    EXPECT_EQ(cache.keys(), std::vector<std::string>{"B"});
}

TEST(EntitiesCache, NullEntityAndEmptyKeyAreIgnored) {
    GWEntitiesCache cache;
    cache.setEntity(nullptr, "K");
    cache.setEntity(std::make_shared<CostEntity>(1), "");
    EXPECT_TRUE(cache.keys().empty());
    EXPECT_FALSE(cache.hasTouchDateForKey("K"));
    EXPECT_EQ(cache.entityForKey(""), nullptr);
}

TEST(EntitiesCache, LookupOfMissingKeyLeavesTouchDateAndCleanRemovesIt) {
    GWEntitiesCache cache;
    EXPECT_EQ(cache.entityForKey("missing"), nullptr);
    EXPECT_TRUE(cache.hasTouchDateForKey("missing"));
    cache.cleanCache();
    EXPECT_FALSE(cache.hasTouchDateForKey("missing"));
}

TEST(EntitiesCache, CleanForPathRemovesExactlyThatPathsKeys) {
    GWEntitiesCache cache;
    const std::string p = "/photos/a.jpg", q = "/photos/b.jpg";
    const std::string pk1 = entityKey("GWOriginalGWImageEntity", p, "x"), pk2 = entityKey("GWFaceEntity", p, "");
    const std::string qk = entityKey("GWFaceEntity", q, "");
    for (const auto& key : {pk1, pk2, qk, std::string("unrelated")}) cache.setEntity(std::make_shared<CostEntity>(1), key);
    // Lookups that missed leave touch dates: the path's go with it, one per photo of a long batch.
    const std::string pMissed = entityKey("GWProcessedThumbnailEntity", p, "");
    const std::string qMissed = entityKey("GWProcessedThumbnailEntity", q, "");
    EXPECT_EQ(cache.entityForKey(pMissed), nullptr);
    EXPECT_EQ(cache.entityForKey(qMissed), nullptr);
    ASSERT_EQ(pk1.substr(0, 32), MD5(p));
    cache.cleanCacheForPath(p);
    auto keys = cache.keys();
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = {qk, "unrelated"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    EXPECT_FALSE(cache.hasTouchDateForKey(pk1));
    EXPECT_FALSE(cache.hasTouchDateForKey(pMissed));
    EXPECT_TRUE(cache.hasTouchDateForKey(qMissed));
    EXPECT_TRUE(cache.hasTouchDateForKey(qk));
}

// Removing named keys takes their entities and touch dates and nothing else; as in the
// eviction check, an entity of cost 0 stays; a key that is not held is ignored, and the
// removal is ordered after the stores queued before it.
TEST(EntitiesCache, RemovingKeysTakesThoseEntitiesAndTheirDatesOnly) {
    GWEntitiesCache cache;
    for (const char* key : {"A", "B", "C"}) cache.setEntity(std::make_shared<CostEntity>(10), key);
    cache.setEntity(std::make_shared<CostEntity>(0), "Z");
    cache.removeEntitiesForKeys({"A", "C", "Z", "never stored"});
    cache.removeEntitiesForKeys({});
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"B", "Z"}));
    EXPECT_FALSE(cache.hasTouchDateForKey("A"));
    EXPECT_FALSE(cache.hasTouchDateForKey("never stored"));
    EXPECT_TRUE(cache.hasTouchDateForKey("B"));
    EXPECT_EQ(cache.totalCost(), 10u);
}

TEST(EntitiesCache, StoreIsVisibleToTheNextLookupFromAnyThread) {
    GWEntitiesCache cache;
    auto entity = std::make_shared<CostEntity>(7);
    std::thread writer([&] { cache.setEntity(entity, "K"); });
    writer.join();
    EXPECT_EQ(cache.entityForKey("K"), entity);
}

// holdsKey answers while the queue is busy, counts a queued store, and follows every way a
// key leaves (removal, cleaning a path, eviction past the threshold).
TEST(EntitiesCache, HoldsKeyAnswersWithoutTheQueueAndFollowsEveryRemoval) {
    const StatedMemory large(kLargeMachine);
    GWEntitiesCache cache;
    const std::string p = entityKey("GWFaceEntity", "/p.jpg", "");
    std::promise<void> release;
    cache.operationQueue().async([future = release.get_future().share()] { future.wait(); });
    cache.setEntity(std::make_shared<CostEntity>(10), "A");
    cache.setEntity(std::make_shared<CostEntity>(10), p);
    EXPECT_TRUE(cache.holdsKey("A"));
    EXPECT_TRUE(cache.holdsKey(p));
    EXPECT_FALSE(cache.holdsKey("B"));
    release.set_value();
    cache.waitForQueuedWork();
    EXPECT_TRUE(cache.holdsKey("A"));
    cache.removeEntitiesForKeys({"A"});
    cache.cleanCacheForPath("/p.jpg");
    cache.waitForQueuedWork();
    EXPECT_FALSE(cache.holdsKey("A"));
    EXPECT_FALSE(cache.holdsKey(p));
    // 3,000,000,000 + 2,500,000,000 passes the threshold: the older goes.
    cache.setEntity(std::make_shared<CostEntity>(3'000'000'000), "old");
    cache.setEntity(std::make_shared<CostEntity>(2'500'000'000), "new");
    cache.waitForQueuedWork();
    EXPECT_FALSE(cache.holdsKey("old"));
    EXPECT_TRUE(cache.holdsKey("new"));
    cache.cleanCache();
    cache.waitForQueuedWork();
    EXPECT_FALSE(cache.holdsKey("new"));
}

}  // namespace
}  // namespace gw
