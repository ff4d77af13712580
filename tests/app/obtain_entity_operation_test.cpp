/*
 * Runs the operation that obtains one entity, either by reading its stored bytes or by making it,
 * and checks what its callers are told. Most tests build a Fixture, configure an operation from
 * it, add the operation to the fixture's queue, wait for it and then look at the plain variables
 * its callbacks filled in. Two things show which road was taken: the entity's cost and the count
 * of creations. Callbacks and priorities are set up before the operation is queued, except where a
 * late caller is the subject. The last test stands apart and checks how wide the shared entity
 * queue is.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/GWObtainEntityOperation.h"
#include "image_manager_test_support.h"

namespace gw {
namespace {

using testing::CostEntity;
using testing::Counter;
using testing::ScratchHome;

// The cost entity as an entity class; creation is counted, so a test sees whether the
// operation read the record or made the entity anew.
GWEntityClass costEntityClass(std::atomic<int>& creations, uint64_t cost = 11) {
    GWEntityClass c;
    c.name = CostEntity::kClassName;
    // The counter is captured by reference, so it must outlive every operation made from this
    // class. The cost is copied.
    c.create = [&creations, cost](const std::string&, const EntityParameters&, GWError*) -> std::shared_ptr<GWEntity> {
        ++creations;
        return std::make_shared<CostEntity>(cost);
    };
    c.withData = [](const ValueData& d) -> std::shared_ptr<GWEntity> { return entityWithData<CostEntity>(d); };
    return c;
}

// The home comes first because the storage's folder is built from its path. Members are destroyed
// in reverse order, so the scratch folder is removed last.
struct Fixture {
    ScratchHome home;
    std::shared_ptr<GWEntitiesStorage> storage = std::make_shared<GWEntitiesStorage>(home.path() / "E");
    OperationQueue queue{"test entities", 4};
    std::atomic<int> creations{0};

    // Makes the operation without queueing it, so a test can still add callbacks, cancel it or
    // read its priority before anything runs.
    std::shared_ptr<GWObtainEntityOperation> make(const std::string& key, uint64_t cost = 11) {
        return std::make_shared<GWObtainEntityOperation>("/p.jpg", key, costEntityClass(creations, cost),
                                                         EntityParameters{}, storage);
    }
};

// No entity counts as 0, so the tests expect costs other than 0 to tell a real entity from none.
uint64_t costOf(const std::shared_ptr<GWEntity>& entity) { return entity ? entity->cost() : 0; }

TEST(ObtainEntityOperation, StoredRecordIsReadInsteadOfCreated) {
    Fixture f;
    // The record holds 42 while the class would create 11, so the cost alone shows which one was
    // delivered.
    ASSERT_TRUE(f.storage->writeEntityData(*CostEntity(42).entityData(), "K"));
    auto operation = f.make("K");
    EXPECT_TRUE(operation->isLoadFromFile());
    uint64_t got = 0;
    operation->addCallback([&](const std::shared_ptr<GWEntity>& e) { got = costOf(e); });
    f.queue.addOperation(operation);
    // The callback runs on the queue's side and writes a plain variable, so the result is read
    // only after this wait.
    operation->waitUntilFinished();
    EXPECT_EQ(got, 42u);
    EXPECT_EQ(f.creations.load(), 0);
}

TEST(ObtainEntityOperation, CorruptRecordIsCreatedAnewAndStoredAgain) {
    Fixture f;
    // A record exists under the key but its ten bytes are no archive, so the lookup succeeds and
    // the decoding fails. Creation with cost 13 has to step in.
    ASSERT_TRUE(f.storage->writeEntityData(ValueData{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c'}, "K"));
    auto operation = f.make("K", 13);
    uint64_t got = 0;
    operation->addCallback([&](const std::shared_ptr<GWEntity>& e) { got = costOf(e); });
    f.queue.addOperation(operation);
    operation->waitUntilFinished();
    EXPECT_EQ(got, 13u);
    EXPECT_EQ(f.creations.load(), 1);
    const auto record = f.storage->recordForKey("K");
    ASSERT_TRUE(record);
    // New records are appended: the earlier one took its header for "K" plus 10 data bytes, and
    // the new one starts right there.
    EXPECT_EQ(record->offset, GWEntitiesStorage::recordHeaderSize("K") + 10);  // after the corrupt record
    // Reading by key must now find the newer record, not the corrupt one that still precedes it.
    auto reread = f.storage->readEntityDataForKey("K");
    ASSERT_TRUE(reread);
    EXPECT_EQ(costOf(entityWithData<CostEntity>(*reread)), 13u);
}

TEST(ObtainEntityOperation, CancelledBeforeRunningCallsNothing) {
    Fixture f;
    // Suspending the queue makes sure the cancel comes before the operation can start. Otherwise
    // the two would race.
    f.queue.setSuspended(true);
    auto operation = f.make("K");
    bool called = false, completed = false;
    operation->addCallback([&](const std::shared_ptr<GWEntity>&) { called = true; });
    operation->setCompletionCallback([&](const std::shared_ptr<GWEntity>&) { completed = true; });
    f.queue.addOperation(operation);
    operation->cancel();
    // The queue has to run again before the checks, or the flags would stay false merely because
    // nothing could start.
    f.queue.setSuspended(false);
    f.queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(called);
    EXPECT_FALSE(completed);
    EXPECT_EQ(f.creations.load(), 0);
}

// Making the entity threw (a decode out of memory): every caller hears, once, that there is
// none, as for an entity that cannot be made; the reason is the operation's error.
TEST(ObtainEntityOperation, AnEntityWhoseMakingThrowsIsHandedOutAsNone) {
    Fixture f;
    GWEntityClass throwing = costEntityClass(f.creations);
    throwing.create = [&](const std::string&, const EntityParameters&, GWError*) -> std::shared_ptr<GWEntity> {
        ++f.creations;
        throw std::bad_alloc();
    };
    auto operation =
        std::make_shared<GWObtainEntityOperation>("/p.jpg", "K", throwing, EntityParameters{}, f.storage);
    std::vector<std::string> calls;
    std::mutex mutex;
    // Builds a callback that logs its name and whether it got an entity. The name is captured by
    // value because it is a parameter that ends when this call returns.
    auto note = [&](const char* who) {
        return [&, who](const std::shared_ptr<GWEntity>& e) {
            std::lock_guard lock(mutex);
            calls.push_back(std::string(who) + (e ? " an entity" : " none"));
        };
    };
    operation->setSyncCallback(note("sync"));
    operation->addCallback(note("callback"));
    operation->setCompletionCallback(note("completion"));
    f.queue.addOperation(operation);
    operation->waitUntilFinished();
    // Also fixes the order: the sync callback, then the added callbacks, then the completion.
    EXPECT_EQ(calls, (std::vector<std::string>{"sync none", "callback none", "completion none"}));
    ASSERT_TRUE(operation->error());
    // The thrown std::bad_alloc reaches the caller as the error code ENOMEM.
    EXPECT_EQ(operation->error()->code, ENOMEM);
    // A caller that comes later is answered at once, the same way.
    operation->addCallback(note("late"));
    // There is no wait here: the late callback must have run before addCallback returned.
    EXPECT_EQ(calls.back(), "late none");
    // Still one, so a late caller does not trigger a second attempt.
    EXPECT_EQ(f.creations.load(), 1);
    EXPECT_FALSE(f.storage->recordForKey("K"));
}

TEST(ObtainEntityOperation, DeactivatedCallbacksStillRunButNoCompletion) {
    Fixture f;
    auto operation = f.make("K");
    int calls = 0;
    bool completed = false;
    const auto a = operation->addCallback([&](const std::shared_ptr<GWEntity>&) { ++calls; });
    const auto b = operation->addCallback([&](const std::shared_ptr<GWEntity>&) { ++calls; });
    EXPECT_NE(a, b);
    operation->setCompletionCallback([&](const std::shared_ptr<GWEntity>&) { completed = true; });
    operation->deactivateCallbackWithID(a);
    operation->deactivateCallbackWithID(b);
    EXPECT_FALSE(operation->isActive());
    EXPECT_EQ(operation->queuePriority(), QueuePriority::Low);
    f.queue.addOperation(operation);
    operation->waitUntilFinished();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(completed);
}

TEST(ObtainEntityOperation, PriorityFollowsActiveCallbacksAndStoredRecord) {
    Fixture f;
    ASSERT_TRUE(f.storage->writeEntityData(*CostEntity(1).entityData(), "stored"));
    auto stored = f.make("stored"), fresh = f.make("fresh");
    // An empty callback is accepted and still counts as an active one.
    const auto id = stored->addCallback(nullptr);
    fresh->addCallback(nullptr);
    EXPECT_EQ(stored->queuePriority(), QueuePriority::High);
    EXPECT_EQ(fresh->queuePriority(), QueuePriority::Normal);
    stored->removeCallbackWithID(id);  // the last one
    EXPECT_FALSE(stored->isActive());
    EXPECT_EQ(stored->queuePriority(), QueuePriority::Low);
    // Activating an unknown id is enough to make the operation active again and restore the
    // priority of a stored record.
    stored->activateCallbackWithID(std::string("never-registered"));
    EXPECT_TRUE(stored->isActive());
    EXPECT_EQ(stored->queuePriority(), QueuePriority::High);
    stored->removeCallbackWithID(std::nullopt);  // nothing
    EXPECT_TRUE(stored->isActive());

    // Without an active callback: a stored one is cancelled, another goes very low.
    auto idle = f.make("idle");
    idle->setDefaultPriorityIfNeed();
    EXPECT_EQ(idle->queuePriority(), QueuePriority::VeryLow);
    auto idleStored = f.make("stored");
    idleStored->setDefaultPriorityIfNeed();
    EXPECT_TRUE(idleStored->isCancelled());
}

// A callback added after the operation took its snapshot is still called, with the entity
// the others got.
TEST(ObtainEntityOperation, CallbackAddedAfterDeliveryIsCalled) {
    Fixture f;
    auto operation = f.make("K", 21);
    std::shared_ptr<GWEntity> first, late;
    operation->addCallback([&](const std::shared_ptr<GWEntity>& e) { first = e; });
    f.queue.addOperation(operation);
    operation->waitUntilFinished();
    operation->addCallback([&](const std::shared_ptr<GWEntity>& e) { late = e; });
    // Without this check, two null pointers would compare equal below and the test would pass with
    // nothing delivered.
    ASSERT_TRUE(first);
    EXPECT_EQ(late, first);
}

TEST(ObtainEntityOperation, FailedCreationHandsNullAndWritesNothing) {
    Fixture f;
    GWEntityClass failing;
    failing.name = "Failing";
    failing.create = [](const std::string&, const EntityParameters&, GWError*) { return std::shared_ptr<GWEntity>(); };
    auto operation = std::make_shared<GWObtainEntityOperation>("/p.jpg", "K", failing, EntityParameters{}, f.storage);
    Counter calls;
    bool gotNull = false;
    operation->addCallback([&](const std::shared_ptr<GWEntity>& e) {
        // Set before the count goes up, since the test reads it as soon as waitFor sees 1.
        gotNull = !e;
        calls.add();
    });
    f.queue.addOperation(operation);
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_TRUE(gotNull);
    EXPECT_FALSE(f.storage->isEntityDataStoredForKey("K"));
}

TEST(ObtainEntityOperation, PathModeReadsAndWritesTheEntityFile) {
    Fixture f;
    GWEntityClass c = costEntityClass(f.creations, 5);
    c.withContentsOfFile = [](const std::filesystem::path& p) -> std::shared_ptr<GWEntity> {
        return entityWithContentsOfFile<CostEntity>(p);
    };
    // Passing a file path in place of a key, and no storage, selects the mode in which the entity
    // has a file of its own.
    const auto file = f.home.path() / "entity.archive";
    auto first = std::make_shared<GWObtainEntityOperation>("/p.jpg", file, c, EntityParameters{});
    EXPECT_FALSE(first->isLoadFromFile());
    f.queue.addOperation(first);
    first->waitUntilFinished();
    // Made only after the first has finished, when the file it wrote exists. The single creation
    // counted below is the first operation's.
    auto second = std::make_shared<GWObtainEntityOperation>("/p.jpg", file, c, EntityParameters{});
    EXPECT_TRUE(second->isLoadFromFile());
    uint64_t got = 0;
    second->addCallback([&](const std::shared_ptr<GWEntity>& e) { got = costOf(e); });
    f.queue.addOperation(second);
    second->waitUntilFinished();
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(f.creations.load(), 1);
}

TEST(SharedEntityQueue, WidthFollowsProcessorsAndApplicationState) {
    struct Case {
        size_t processors;
        bool active;
        size_t width;
    };
    // Active uses every processor, inactive half of them rounded down but at least one: 6 gives 3,
    // 3 gives 1, and 1 would give 0 but stays 1.
    for (const Case c : {Case{6, true, 6}, Case{6, false, 3}, Case{8, true, 8}, Case{8, false, 4}, Case{1, true, 1},
                         Case{1, false, 1}, Case{3, false, 1}}) {
        SCOPED_TRACE(std::to_string(c.processors) + (c.active ? " active" : " inactive"));
        EXPECT_EQ(GWOperationQueue::widthForProcessors(c.processors, c.active), c.width);
    }
    GWOperationQueue queue;
    // The expected widths come from this machine's own count, so the test holds on any number of
    // processors.
    const size_t p = GWOperationQueue::activeProcessorCount();
    EXPECT_EQ(queue.maxConcurrentOperationCount(), p);
    queue.setApplicationActive(false);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), std::max<size_t>(1, p / 2));
    queue.setApplicationActive(true);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), p);
}

}  // namespace
}  // namespace gw
