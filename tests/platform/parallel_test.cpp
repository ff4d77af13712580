#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/parallel.h"

TEST(ParallelFor, NestedLoopsFinishAndVisitEveryIndexOnce) {
    const size_t outer = 64, inner = 257;
    std::vector<std::atomic<int>> hits(outer * inner);
    gw::parallelFor(outer, [&](size_t y) {
        gw::parallelFor(inner, [&](size_t x) { hits[y * inner + x]++; });
    });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1);
}

TEST(ParallelFor, EmptyAndSingleRanges) {
    int calls = 0;
    gw::parallelFor(0, [&](size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    gw::parallelFor(1, [&](size_t i) { calls += int(i) + 1; });
    EXPECT_EQ(calls, 1);
}

#ifdef GW_THREAD_SANITIZER
namespace {

// Calls of a loop's body of which two write one variable, apart in time and on two threads: the
// first call, and one call on another thread that began after the first had ended. The sanitizer
// sees them race unless a call takes over what an earlier one handed back. Their bookkeeping is
// relaxed, which orders nothing for it.
class CallsApartThatRace {
public:
    void call() {
        const uintptr_t firstEndedOn = firstEndedOn_.load(std::memory_order_relaxed);
        for (int i = 0; i < 2000; ++i) spin_.fetch_add(1, std::memory_order_relaxed);  // workers join meanwhile
        if (!firstClaimed_.exchange(true, std::memory_order_relaxed)) {
            written_ = 1;
            firstEndedOn_.store(thisThread(), std::memory_order_relaxed);
        } else if (firstEndedOn != 0 && firstEndedOn != thisThread() &&
                   !secondClaimed_.exchange(true, std::memory_order_relaxed)) {
            written_ = 2;
        }
    }
    bool wroteApart() const { return secondClaimed_.load(std::memory_order_relaxed); }

private:
    static uintptr_t thisThread() {
        static thread_local const char tag = 0;
        return reinterpret_cast<uintptr_t>(&tag);
    }
    std::atomic<uintptr_t> firstEndedOn_{0};
    std::atomic<bool> firstClaimed_{false}, secondClaimed_{false};
    std::atomic<int> spin_{0};
    int written_ = 0;
};

}  // namespace

// A loop's hand-off marks order each chunk after the loop's start and before its end, never after
// another chunk: calls that race are reported. The loops run in a child whose first report ends it.
TEST(ParallelForDeathTest, ChunksThatRaceAreReported) {
    const size_t width = gw::parallelWidth();
    if (width < 2) GTEST_SKIP() << "one worker thread: no two chunks run on two threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* inherited = std::getenv("TSAN_OPTIONS");
    const std::string options = (inherited ? std::string(inherited) + ":" : "") + "halt_on_error=1:exitcode=66";
    ASSERT_EQ(setenv("TSAN_OPTIONS", options.c_str(), 1), 0);
    // A few indices a worker: the loop splits them into chunks of one, so each call is a chunk.
    const size_t n = 4 * width;
    const struct {
        const char* loop;
        std::function<void(CallsApartThatRace&)> run;
    } cases[] = {
        {"parallelFor", [n](CallsApartThatRace& calls) { gw::parallelFor(n, [&](size_t) { calls.call(); }); }},
        {"parallelForRange",
         [n](CallsApartThatRace& calls) { gw::parallelForRange(n, [&](size_t, size_t) { calls.call(); }); }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                // Whether a worker takes a chunk after the first one ended is up to the scheduler,
                // and a split made after a chunk ran orders the two truly: the loop runs until
                // calls were apart a few times.
                for (int loop = 0, apart = 0; loop < 20000 && apart < 20; ++loop) {
                    CallsApartThatRace calls;
                    c.run(calls);
                    apart += calls.wroteApart();
                }
                std::_Exit(0);
            },
            testing::ExitedWithCode(66), "ThreadSanitizer: data race")
            << c.loop;
    }
    if (inherited) setenv("TSAN_OPTIONS", inherited, 1);
    else unsetenv("TSAN_OPTIONS");
}
#endif
