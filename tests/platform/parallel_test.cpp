#include <gtest/gtest.h>

#include <atomic>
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
