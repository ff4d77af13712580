// The bilateral grid and the small filters beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "denoise/dt_bilateral.h"

namespace {

TEST(BilateralGrid, SizesAndSteps) {
    dt_bilateral_t* b = dt_bilateral_init(640, 480, 16.0f, 0.1f);
    ASSERT_TRUE(b);
    // The node count is the number of steps plus one: 640 / 16 + 1 = 41, 480 / 16 + 1 = 31 and,
    // over the value range 0 ... 1, 1 / 0.1 + 1 = 11.
    EXPECT_EQ(b->size_x, 41);
    EXPECT_EQ(b->size_y, 31);
    EXPECT_EQ(b->size_z, 11);
    EXPECT_FLOAT_EQ(b->sigma_s, 16.0f);
    EXPECT_FLOAT_EQ(b->sigma_r, 0.1f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->buf) % 16, 0u);
    dt_bilateral_free(b);
    b = dt_bilateral_init(64, 64, 16.0f, 0.5f);
    ASSERT_TRUE(b);
    // 1 / 0.5 + 1 would be 3; the grid keeps at least 5 nodes in range.
    EXPECT_EQ(b->size_z, 5);
    dt_bilateral_free(b);
    dt_bilateral_free(nullptr);
    // A range step of 10 counts here as 0.1 does above: 41 * 31 * 11 nodes of 4 bytes are 55924.
    EXPECT_EQ(dt_bilateral_memory_use(640, 480, 16.0f, 10.0f), 55924u);
    EXPECT_EQ(dt_bilateral_singlebuffer_size(640, 480, 16.0f, 10.0f), 55924u);
    EXPECT_EQ(dt_bilateral_init(0, 10, 16.0f, 0.1f), nullptr);
}

// The splat adds 100 / step^2 per pixel, so the grid holds that times the pixel count.
TEST(BilateralGrid, SplatKeepsTheMassAndSliceNeverGoesBelowZero) {
    const int w = 50, h = 37;
    std::vector<float> plane(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[size_t(y) * w + x] = (x / 7 + y / 5) % 2 ? 0.9f : 0.02f;
    dt_bilateral_t* b = dt_bilateral_init(w, h, 8.0f, 0.2f);
    ASSERT_TRUE(b);
    dt_bilateral_splat(b, plane.data());
    // Summed before the blur, so the figure concerns the splat alone. The step is read back from
    // the grid instead of reusing the 8 passed in; at exactly 8 the mass would be 100 / 64 * 1850
    // = 2890.625.
    double mass = 0;
    for (size_t i = 0; i < size_t(b->size_x) * b->size_y * b->size_z; ++i) mass += b->buf[i];
    EXPECT_NEAR(mass, 100.0 / (double(b->sigma_s) * b->sigma_s) * w * h, 1e-3 * mass);
    dt_bilateral_blur(b);
    // The -1 makes a pixel that the slice leaves unwritten fail the check below.
    std::vector<float> out(plane.size(), -1.0f), onto(plane.size(), 0.0f);
    dt_bilateral_slice(b, plane.data(), out.data(), -30.0f);
    dt_bilateral_slice_to_output(b, plane.data(), onto.data(), -30.0f);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_GE(out[i], 0.0f);
        ASSERT_TRUE(std::isfinite(out[i]));
        ASSERT_GE(onto[i], 0.0f);
    }
    dt_bilateral_free(b);
    std::vector<float> gray(plane.size(), -1.0f);
    dt_bilateral_gray(plane.data(), gray.data(), w, h, 8.0f, 0.2f);
    for (float v : gray) ASSERT_GE(v, 0.0f);
}

TEST(SmallFilters, RunningMedianAndScaling) {
    int values[5] = {5, 1, 4, 2, 3};
    filter_histogram(values, 5, 0.1f);  // a = 1: the window is [i - 1, i]
    // Each result is the larger of the two values in the window. At i = 2 that is 4 from {1, 4};
    // reading the 5 already written at i = 1 would give 5, so the filter must work from the
    // original values.
    const int expected[5] = {5, 5, 4, 4, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    int kept[3] = {3, 1, 2};
    filter_histogram(kept, 3, 0.0f);
    // With fraction 0 the window is the element itself; a window of two would give 3.
    EXPECT_EQ(kept[1], 1);
    float v[3] = {1.0f, -2.0f, 0.5f};
    RD_MultiplyVectorF(v, 3, 2.0f);
    EXPECT_EQ(v[1], -4.0f);
    EXPECT_EQ(v[2], 1.0f);
}

// Copying an Image shares the pixel buffer and raises its count; the buffer has to outlive the
// copy when that leaves its scope.
TEST(SmallFilters, PermutohedralImageSharesItsPixels) {
    permutohedral_bf::Image a(4, 3, 2);
    a.data()[5] = 7.0f;
    {
        permutohedral_bf::Image b = a;
        EXPECT_EQ(b.data(), a.data());
        EXPECT_EQ(a.useCount(), 2);
    }
    EXPECT_EQ(a.useCount(), 1);
    EXPECT_EQ(a.data()[5], 7.0f);
}

}  // namespace
