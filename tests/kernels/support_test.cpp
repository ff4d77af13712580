/*
 * Checks small helpers used around the kernels: polygon filling, progress counting, timers,
 * processor feature detection and a block allocator. The polygon tests share one helper that turns
 * a vertex list into a 0/1 picture, so the expected pixels can be written as a plain condition.
 * Progress counts and processor flags outlive a single test, so the progress tests run in a
 * fixture that resets the counter and the hook, and the processor test runs its faked detection
 * before the real one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kernels/RD_Timer.h"
#include "kernels/fill_polygon.h"
#include "kernels/grfx.h"
#include "kernels/gwsimd.h"
#include "kernels/memory_blocks_cache.h"
#include "kernels/progressBar.h"
#include "platform/parallel.h"
#include "platform/progress.h"

namespace {

// Vertices come as x, y pairs, hence the halved count. Filling with 1 over zeros keeps the
// conversion to int exact.
std::vector<int> filledMask(int w, int h, std::vector<int32_t> pts) {
    std::vector<float> img(w * h, 0.0f);
    fillPolygonGray(img.data(), w, h, pts.data(), static_cast<int>(pts.size() / 2), 1.0f);
    return std::vector<int>(img.begin(), img.end());
}

// The top edge (row 1) and the right edge (column 4) stay empty, while the bottom row 3 and left
// column 1 are filled: 2 rows of 3 pixels.
TEST(FillPolygon, RectangleSkipsTopRowAndRightColumn) {
    const auto m = filledMask(6, 5, {1, 1, 4, 1, 4, 3, 1, 3});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(m[y * 6 + x], (y >= 2 && y <= 3 && x >= 1 && x <= 3) ? 1 : 0) << x << "," << y;
}

TEST(FillPolygon, TriangleRowsShrinkByOne) {
    // Row y spans [0, 8 - y) for y = 1..8.
    const auto m = filledMask(10, 10, {0, 0, 8, 0, 0, 8});
    // The slanted edge is x + y = 8, so row 1 has 7 pixels, row 7 has one and row 8 none.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(m[y * 10 + x], (y >= 1 && x < 8 - y) ? 1 : 0) << x << "," << y;
}

TEST(FillPolygon, ClippingAndDegenerateShapes) {
    const std::vector<int> none(30, 0);
    EXPECT_EQ(filledMask(6, 5, {7, 0, 9, 0, 9, 4, 7, 4}), none);   // right of the image
    EXPECT_EQ(filledMask(6, 5, {0, 2, 5, 2, 3, 2}), none);         // all on one row
    EXPECT_EQ(filledMask(6, 5, {}), none);                         // no vertices
    const auto left = filledMask(6, 5, {-3, 0, 2, 0, 2, 4, -3, 4});  // clipped at column 0
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(left[y * 6 + x], (y >= 1 && x < 2) ? 1 : 0);
}

TEST(FillPolygon, FarVerticesDoNotOverflow) {
    // Spans of ~1e5 pixels times ~5e4 rows pass 2^31; the triangle covers the whole image.
    const auto m = filledMask(10, 10, {-100000, -50000, 100000, -50000, 0, 100000});
    for (int v : m) ASSERT_EQ(v, 1);
}

TEST(FillPolygon, ArgbOverwritesAlpha) {
    std::vector<float> img(4 * 4 * 4, 0.5f);
    const int32_t pts[] = {0, 0, 4, 0, 4, 4, 0, 4};
    fillPolygon(img.data(), 4, 4, pts, 4, 0.25f, 1, 0, 0.75f);
    // Row 2, column 1 lies inside the square. Nothing of the 0.5 background remains there, so the
    // fill replaces pixels and does not blend by alpha.
    const float* p = &img[(2 * 4 + 1) * 4];
    EXPECT_EQ(p[0], 0.25f);
    EXPECT_EQ(p[1], 1.0f);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_EQ(p[3], 0.75f);
    EXPECT_EQ(img[0], 0.5f);  // row 0 is the top edge
}

struct ProgressFixture : testing::Test {
    std::atomic<int> refreshes{0};
    void SetUp() override {
        GWProgressReset();
        gw::setProgressRefreshHook([this] { ++refreshes; });
    }
    // The hook captures the fixture, so it must be removed before the fixture is destroyed. The
    // maximum needs its own call because GWProgressReset keeps it.
    void TearDown() override {
        gw::setProgressRefreshHook({});
        GWProgressSetMax(0);
        GWProgressReset();
    }
};

// One percent of 1000 is 10, and a refresh needs more than that: 5 + 5 is not enough, 11 is. The
// mark then moves to 11, so reaching 21 is again only 10.
TEST_F(ProgressFixture, RefreshesAfterOnePercentOfTheMaximum) {
    GWProgressSetMax(1000);
    on_progress_step(5);
    on_progress_step(5);
    EXPECT_EQ(refreshes, 0);
    on_progress_step(1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(GWProgressGet(), 11);
    EXPECT_EQ(GWProgressGetMax(), 1000);
    on_progress_step(10);  // 10 since the mark: exactly 1 %, not more
    EXPECT_EQ(refreshes, 1);
    GWProgressReset();
    EXPECT_EQ(GWProgressGet(), 0);
    EXPECT_EQ(GWProgressGetMax(), 1000);
}

// Eight tasks of 10000 steps must add up to exactly 80000, which fails if concurrent steps lose an
// update.
TEST_F(ProgressFixture, NoRefreshWithoutMaximumAndCountsFromManyThreads) {
    GWProgressSetMax(0);
    gw::parallelFor(8, [](size_t) {
        for (int i = 0; i < 10000; ++i) on_progress_step(1);
    });
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(GWProgressGet(), 80000);
    gw::setProgressRefreshHook({});
    GWProgressSetMax(10);
    on_progress_step(5);  // nobody listens: nothing to call
    EXPECT_EQ(GWProgressGet(), 80005);
}

// With no start, or a start without a stop, the elapsed time is 0. sleep_for waits at least the
// time asked, so only a lower bound is tested.
TEST(Timers, ElapsedTimeNeedsBothMomentsAndClockIsMonotonic) {
    RD_Timer t;
    EXPECT_EQ(t.timeElapsedInSeconds(), 0.0);
    t.startTimer();
    EXPECT_EQ(t.timeElapsedInMilliseconds(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.stopTimer();
    EXPECT_GE(t.timeElapsedInMilliseconds(), 20.0);
    EXPECT_DOUBLE_EQ(t.timeElapsedInMinutes() * 60.0, t.timeElapsedInSeconds());
    double last = getTimeMS();
    for (int i = 0; i < 100000; ++i) {
        const double now = getTimeMS();
        ASSERT_GE(now, last);
        last = now;
    }
}

// Leaf 0 reports 1 as the highest basic leaf, and 0x80000000 reports itself, so no further
// extended leaves are on offer.
grfx::CpuidLeaf fakeCpuid(uint32_t leaf) {
    if (leaf == 0) return {1, 0, 0, 0};
    if (leaf == 1) return {0, 0, 1u << 20, 0};  // SSE4.2 without SSE4.1
    if (leaf == 0x80000000u) return {0x80000000u, 0, 0, 0};
    return {};
}

TEST(SimdDetect, SseFourTwoAloneCountsAndRealProcessorIs64Bit) {
    EXPECT_EQ(grfx::simd_detect_with(fakeCpuid), 1);
    EXPECT_EQ(grfx::SSE41, 0);
    EXPECT_EQ(grfx::SSE42, 1);
    EXPECT_EQ(simd_detect(), 1);
    EXPECT_EQ(grfx::x64, 1);
    EXPECT_EQ(grfx::AVX, 1);  // the build targets x86-64-v3
}

TEST(BlockAllocator, ZeroFillOverflowAndReset) {
    auto* p = static_cast<uint8_t*>(mbc_calloc(1000, 3));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(p[i], 0);
    mbc_reset();
    p[2999] = 7;  // still ours after a reset
    mbc_free(p);
    mbc_free(nullptr);
    // The product of count and size does not fit in 64 bits, so the result must be null and not a
    // block of the wrapped size.
    EXPECT_EQ(mbc_calloc(UINT64_MAX / 2, 4), nullptr);
    void* t = get_scoped_timer();
    EXPECT_NE(t, nullptr);
    release_scoped_timer(t);
    release_scoped_timer(nullptr);
}

}  // namespace
