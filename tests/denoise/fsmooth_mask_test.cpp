// Gradient-coherence mask.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "denoise/fdct.h"

namespace {

constexpr float kAlpha = 7.0f;  // a value the mask must leave in the destination's alpha

// A gray ARGB image (R = G = B = value(x, y), alpha 1), so its luma is the value itself.
template <class Fn>
std::vector<float> grayImage(int width, int height, Fn&& value) {
    std::vector<float> argb(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = &argb[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = 1.0f;
            p[1] = p[2] = p[3] = value(x, y);
        }
    return argb;
}

std::vector<float> mask(const std::vector<float>& src, int width, int height, float length) {
    std::vector<float> dst(src.size(), kAlpha);
    fsmooth_mask(src.data(), dst.data(), width, height, length);
    return dst;
}

// Checks R = G = B = expected(x, y) and the untouched alpha at every pixel.
template <class Fn>
void expectMask(const std::vector<float>& dst, int width, int height, Fn&& expected) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE(testing::Message() << "at " << x << ", " << y);
            const float* p = &dst[(size_t(y) * size_t(width) + size_t(x)) * 4];
            EXPECT_EQ(p[0], kAlpha);
            for (int c = 1; c < 4; ++c) EXPECT_NEAR(p[c], expected(x, y), 1e-5f);
        }
}

TEST(FsmoothMask, FlatImageAndNoStepsGiveZeroNotNaN) {
    constexpr int w = 9, h = 6;
    // Every sampled gradient is zero: the mask is 0 rather than 0 / 0.
    expectMask(mask(grayImage(w, h, [](int, int) { return 0.6f; }), w, h, 1.0f), w, h, [](int, int) { return 0.0f; });
    // No tracer steps at all (zero, too short, negative or NaN length) samples nothing either.
    const auto step = grayImage(w, h, [](int x, int) { return x < 4 ? 0.0f : 1.0f; });
    for (float length : {0.0f, 1.0f / 128.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(length);
        expectMask(mask(step, w, h, length), w, h, [](int, int) { return 0.0f; });
    }
}

TEST(FsmoothMask, StepEdgeIsMarkedOnItsTwoColumnsOnly) {
    constexpr int w = 8, h = 5;
    // Luma 0 left of column 4, 1 from it on: central differences give gx = 1 on columns 3 and 4
    // and 0 elsewhere, gy = 0. The tracers there walk down and up their column and only meet
    // (1, 0): 4 * |(1, 0)| clamps to 1. Elsewhere the tracers never move and meet no gradient.
    const auto src = grayImage(w, h, [](int x, int) { return x < 4 ? 0.0f : 1.0f; });
    for (float length : {1.0f / 64.0f, 0.5f, 2.0f}) {
        SCOPED_TRACE(length);
        expectMask(mask(src, w, h, length), w, h, [](int x, int) { return x == 3 || x == 4 ? 1.0f : 0.0f; });
    }
    // In place: the gradient is taken before any pixel is written.
    std::vector<float> inPlace = src;
    for (size_t p = 0; p < inPlace.size(); p += 4) inPlace[p] = kAlpha;
    fsmooth_mask(inPlace.data(), inPlace.data(), w, h, 0.5f);
    expectMask(inPlace, w, h, [](int x, int) { return x == 3 || x == 4 ? 1.0f : 0.0f; });
}

TEST(FsmoothMask, GentleRampScalesWithItsSlope) {
    constexpr int w = 6, h = 4;
    // Luma 0.05 x: gx = 0.1 inside, 0.05 on the first and last column (clamped neighbours),
    // gy = 0. The weighted mean of equal gradients is the gradient itself: 4 * 0.1 inside.
    const auto src = grayImage(w, h, [](int x, int) { return 0.05f * float(x); });
    expectMask(mask(src, w, h, 0.25f), w, h, [](int x, int) { return x == 0 || x == w - 1 ? 0.2f : 0.4f; });
}

TEST(FsmoothMask, NoisyImageStaysInRangeAndLeavesAlpha) {
    constexpr int w = 16, h = 12;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    auto src = grayImage(w, h, [&](int, int) { return value(random); });
    // Colour noise too, and one pixel with an infinite channel that no tracer may follow.
    for (size_t p = 0; p < src.size(); p += 4) src[p + 2] = value(random);
    src[(5 * w + 7) * 4 + 3] = std::numeric_limits<float>::infinity();
    const auto dst = mask(src, w, h, 0.5f);
    for (size_t p = 0; p < dst.size(); p += 4) {
        EXPECT_EQ(dst[p], kAlpha);
        for (size_t c = 1; c < 4; ++c) {
            EXPECT_GE(dst[p + c], 0.0f);
            EXPECT_LE(dst[p + c], 1.0f);
        }
    }
}

}  // namespace
