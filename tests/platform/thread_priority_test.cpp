#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <tbb/task_arena.h>

#include "platform/operation_queue.h"
#include "platform/parallel.h"
#include "platform/queue.h"

namespace {

int nicenessHere() { return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid))); }
bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// The niceness of a worker of a parallel loop run from the main thread in an arena of its own
// (as the photo check runs), or nothing when no worker joined the loop.
std::optional<int> parallelWorkerNiceness() {
    std::atomic<int> seen{INT32_MIN};
    std::atomic<bool> held{false};
    tbb::task_arena arena(2);
    arena.execute([&] {
        gw::parallelFor(256, [&](size_t) {
            if (!onMainThread()) {
                seen = nicenessHere();
                return;
            }
            // The main thread holds its first chunk until a worker has taken one (bounded, for a
            // machine whose worker never comes).
            if (held.exchange(true)) return;
            for (long i = 0; i < 20'000'000 && seen.load() == INT32_MIN; ++i) std::this_thread::yield();
        });
    });
    if (seen.load() == INT32_MIN) return std::nullopt;
    return seen.load();
}

}  // namespace

// Every thread that checks, decodes or renders runs nicer than the GUI thread, whichever way its
// work reached it, so that a busy machine gives the window its processor first; the main thread
// keeps its own priority even when it lends itself to a loop.
TEST(ThreadPriority, WorkRunsNicerThanTheMainThreadWhicheverWayItCame) {
    const int main = nicenessHere();
    if (main >= 19) GTEST_SKIP() << "the main thread runs at the lowest priority already";

    // First, before any queue ran: a worker's priority must not depend on what ran before.
    if (std::thread::hardware_concurrency() > 1) {
        const auto worker = parallelWorkerNiceness();
        ASSERT_TRUE(worker.has_value()) << "no worker joined the loop";
        EXPECT_GT(*worker, main) << "a parallel loop's worker, in an arena of its own";
    }

    struct Case {
        std::string way;
        std::function<int()> niceness;
    };
    gw::SerialQueue serial("priority-test");
    gw::OperationQueue operations("priority-test", 1);
    const Case cases[] = {
        {"a serial queue", [&] {
             int n = 0;
             serial.sync([&] { n = nicenessHere(); });
             return n;
         }},
        {"the global pool", [] {
             std::promise<int> n;
             gw::dispatchGlobal(gw::GlobalPriority::High, [&] { n.set_value(nicenessHere()); });
             return n.get_future().get();
         }},
        {"an operation queue", [&] {
             int n = 0;
             operations.addOperation([&] { n = nicenessHere(); });
             operations.waitUntilAllOperationsAreFinished();
             return n;
         }},
    };
    for (const auto& c : cases) EXPECT_GT(c.niceness(), main) << c.way;

    gw::parallelFor(64, [](size_t) {});
    EXPECT_EQ(nicenessHere(), main) << "the main thread lent to a loop";
}
