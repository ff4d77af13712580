/*
 * Runs blocks through the serial queue, the main queue and the global pool, and checks order,
 * thread, timing and what happens when a block throws or a call is refused. Blocks record into
 * locals captured by reference, so a test has to wait for them before it reads those locals or
 * returns. On a serial queue an empty sync does this, as it runs behind what was queued earlier;
 * the main queue is pumped by drain or runUntil on the test's own thread, and pool work is polled
 * for with a timeout.
 */
#include "platform/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/test_sync.h"

using namespace std::chrono_literals;
using gwtest::eventually;

TEST(SerialQueue, RunsBlocksInOrderOneAtATimeOnItsOwnThread) {
    gw::SerialQueue queue("iManagerQueue");
    std::vector<int> order;  // touched only on the queue
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> offQueue{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < 250; ++i)
                queue.async([&, p, i] {
                    // exchange returns the previous value, so true means another block had entered
                    // and not yet reached the reset at its end.
                    if (inside.exchange(true)) ++overlaps;
                    if (!queue.isCurrent() || gw::SerialQueue::currentName() != "iManagerQueue") ++offQueue;
                    // Producer and sequence number share one int: producer 2's block 17 is stored
                    // as 2017, and 2017 / 1000 and 2017 % 1000 give 2 and 17 back.
                    order.push_back(p * 1000 + i);
                    inside = false;
                });
        });
    for (auto& t : producers) t.join();
    // With the producers joined, all 1000 blocks are queued ahead of this empty one. Once it
    // returns, order can be read here without a lock.
    queue.sync([] {});

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(offQueue.load(), 0);
    ASSERT_EQ(order.size(), 1000u);
    // Each producer's blocks keep their order.
    std::vector<int> last(4, -1);
    // Blocks of different producers may interleave freely, so only the sequence within a producer
    // is compared. Starting from -1 lets number 0 pass.
    for (int v : order) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(gw::SerialQueue::current(), nullptr);
}

TEST(SerialQueue, SyncRunsBeforeReturningAndPassesExceptionsBack) {
    gw::SerialQueue queue("lcq");
    int value = 0;
    queue.async([&] { value = 1; });
    // The result shows the order: 1 * 10 is 10, while the sync block running first would leave 0 *
    // 10 and then 1.
    queue.sync([&] { value *= 10; });
    EXPECT_EQ(value, 10);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("inside"); }), std::runtime_error);
    // The queue still works after a block threw, async or sync.
    queue.async([] { throw std::runtime_error("logged only"); });
    queue.sync([&] { value = 2; });
    EXPECT_EQ(value, 2);
}

// Whoever waits for what an async block does hears of its failure: the block's exception
// reaches the failure handler, on the queue, with the reason; the queue goes on.
TEST(SerialQueue, AnAsyncBlockThatThrowsReachesItsFailureHandler) {
    gw::SerialQueue queue("writer");
    std::vector<std::string> events;
    // The exception is a plain bad_alloc, yet the handler receives a GWError whose code is ENOMEM.
    queue.async([] { throw std::bad_alloc(); },
                [&](const gw::GWError& error) {
                    events.push_back("failed " + std::to_string(error.code) + " " + error.description +
                                     (queue.isCurrent() ? " on the queue" : " elsewhere"));
                });
    queue.async([&] { events.push_back("written"); }, [&](const gw::GWError&) { events.push_back("not called"); });
    queue.sync([] {});
    EXPECT_EQ(events, (std::vector<std::string>{"failed " + std::to_string(ENOMEM) + " there is not enough memory on the queue",
                                                "written"}));
}

// The inner block could start only after the outer one ends, and the outer one would be waiting
// for it, so the call throws instead of hanging.
TEST(SerialQueue, SyncOntoItselfIsRefused) {
    gw::SerialQueue queue("Entities storage operation queue");
    bool refused = false, ranInner = false;
    queue.sync([&] {
        try {
            queue.sync([&] { ranInner = true; });
        } catch (const gw::PreconditionError&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(ranInner);
}

TEST(SerialQueue, SyncBackIntoAQueueThatWaitsThroughAChainIsRefused) {
    gw::SerialQueue a("a"), b("b");
    bool refused = false, bRanOnB = false;
    a.sync([&] {
        b.sync([&] {
            // Although a is blocked waiting for this block, only b counts as current. The refusal
            // below therefore can't rest on a.isCurrent() alone.
            bRanOnB = b.isCurrent() && !a.isCurrent();
            try {
                a.sync([] {});
            } catch (const gw::PreconditionError&) {
                refused = true;
            }
        });
    });
    EXPECT_TRUE(bRanOnB);
    EXPECT_TRUE(refused);
}

TEST(SerialQueue, AfterFiresNoEarlierThanItsDelayAndInDueOrder) {
    gw::SerialQueue queue("timers");
    std::vector<int> fired;
    std::atomic<int> count{0};
    // Taken before the timer is set, so the measured span can't come out shorter than the real
    // delay.
    const auto start = gw::Clock::now();
    gw::Clock::time_point firedAt;
    // The later timer is queued first, so running in order of submission would give 2 before 1.
    queue.after(60ms, [&] {
        fired.push_back(2);
        firedAt = gw::Clock::now();
        ++count;
    });
    queue.after(20ms, [&] {
        fired.push_back(1);
        ++count;
    });
    queue.async([&] {
        fired.push_back(0);
        ++count;
    });
    ASSERT_TRUE(eventually([&] { return count == 3; }));
    queue.sync([] {});
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 2}));
    EXPECT_GE(firedAt - start, 60ms);
}

TEST(SerialQueue, DestructionRunsWhatIsQueued) {
    // Declared outside the inner scope because the queue's destructor still runs blocks that
    // increment it.
    std::atomic<int> ran{0};
    {
        gw::SerialQueue queue("short-lived");
        for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(SerialQueue, CurrentNameOffAnyQueue) {
    EXPECT_EQ(gw::SerialQueue::currentName(), gw::MainQueue::kName);  // gtest runs on the main thread
    std::string fromThread = "unset";
    std::thread([&] { fromThread = gw::SerialQueue::currentName(); }).join();
    EXPECT_EQ(fromThread, "");
}

// The nested block is queued behind block 2, which was already waiting, hence 1, 2, 3. The count
// drain returns includes it.
TEST(MainQueue, DrainRunsQueuedBlocksInOrderIncludingBlocksTheyQueue) {
    auto& main = gw::mainQueue();
    ASSERT_TRUE(main.isCurrent());
    std::vector<int> order;
    main.async([&] {
        order.push_back(1);
        main.async([&] { order.push_back(3); });
    });
    main.async([&] { order.push_back(2); });
    EXPECT_EQ(main.drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(main.drain(), 0u);
}

TEST(MainQueue, DelayedBlocksWaitForTheirTime) {
    auto& main = gw::mainQueue();
    bool fired = false;
    main.after(200ms, [&] { fired = true; });
    main.drain();
    EXPECT_FALSE(fired);  // a drain right away is well before 200 ms
    // Waiting for the block also keeps it from staying in the shared main queue with a reference
    // to a local that is gone.
    EXPECT_TRUE(main.runUntil([&] { return fired; }, gwtest::kTimeout));
}

TEST(MainQueue, RunUntilSeesWorkFromOtherThreads) {
    auto& main = gw::mainQueue();
    std::atomic<int> onMain{0};
    gw::SerialQueue worker("worker");
    for (int i = 0; i < 10; ++i)
        worker.async([&] { main.async([&] { onMain += main.isCurrent() ? 1 : 1000; }); });
    EXPECT_TRUE(main.runUntil([&] { return onMain >= 10; }, gwtest::kTimeout));
    EXPECT_EQ(onMain.load(), 10);
    EXPECT_FALSE(main.runUntil([] { return false; }, 5ms));
}

TEST(MainQueue, DrainingOffTheMainThreadIsRefused) {
    bool refused = false;
    std::thread([&] {
        try {
            gw::mainQueue().drain();
        } catch (const gw::PreconditionError&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
}

TEST(MainQueue, AnExecutorReceivesWaitingAndLaterBlocks) {
    auto& main = gw::mainQueue();
    std::vector<std::pair<gw::Clock::duration, gw::Block>> handed;
    std::vector<int> order;
    main.async([&] { order.push_back(1); });
    // Block 1 was queued before the executor was set and is still handed over, with a delay of
    // zero. Nothing is left for drain to run.
    main.setExecutor([&](gw::Clock::duration delay, gw::Block block) { handed.emplace_back(delay, std::move(block)); });
    main.async([&] { order.push_back(2); });
    main.after(1h, [&] { order.push_back(3); });
    EXPECT_EQ(main.drain(), 0u);
    // The executor holds a reference to the local handed, and the main queue outlives this test,
    // so it must be removed before returning.
    main.setExecutor(nullptr);

    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].first, gw::Clock::duration::zero());
    // The bound sits below the full hour, which leaves room for a delay counted as time remaining.
    EXPECT_GT(handed[2].first, 59min);
    // Calling the blocks by hand ignores their delays, so the one due in an hour runs at once.
    for (auto& [delay, block] : handed) block();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchGlobal, RunsEveryBlockAtEveryPriority) {
    std::atomic<int> ran{0};
    const gw::GlobalPriority priorities[] = {gw::GlobalPriority::Background, gw::GlobalPriority::Low,
                                             gw::GlobalPriority::Default, gw::GlobalPriority::High};
    // i % 4 gives 50 blocks to each of the four priorities, so a priority that ran nothing would
    // hold the total at 150.
    for (int i = 0; i < 200; ++i) gw::dispatchGlobal(priorities[i % 4], [&] { ++ran; });
    // A block that throws ends alone; the pool keeps working.
    gw::dispatchGlobal(gw::GlobalPriority::Default, [] { throw std::runtime_error("logged only"); });
    EXPECT_TRUE(eventually([&] { return ran == 200; }));
}
