#include <gtest/gtest.h>

#include "effects/depth/GWDepthEffect.h"
#include "effects_ii_support.h"

using namespace effects_ii;

namespace {

// On a flat gray b the glow is b itself (no chroma to reduce), scaled by the brightness
// factor th and laid over b in hard light: v = 2 u b for u < 0.5, else 1 - 2 (1 - u)(1 - b).
TEST(DepthEffect, HardLightGlowOfAFlatGrayFollowsTheBrightnessFactor) {
    struct Case {
        float amount, brightness, expected;
    };
    const Case cases[] = {
        {100, 0, 0.32f},        // u = 0.4: 2 x 0.4 x 0.4
        {100, -100, 0.192f},    // th 0.6, u = 0.24: 2 x 0.24 x 0.4
        {100, 100, 0.76f},      // th 2, u = 0.8: 1 - 2 x 0.2 x 0.6
        {50, 0, 0.36f},         // halfway between 0.4 and 0.32
    };
    auto flat = uniformImage(64, 48, {0.5f, 0.4f, 0.4f, 0.4f});
    for (const Case& c : cases) {
        auto out = runWith<GWDepthEffect>(flat, {{"GWDepthEffect_Amount1", c.amount}, {"GWDepthEffect_Threshold1", c.brightness}});
        const float* p = pixel(out, 20, 20);
        EXPECT_NEAR(p[1], c.expected, 2e-6f) << c.brightness;
        EXPECT_NEAR(p[3], c.expected, 2e-6f) << c.brightness;
        // Alpha blends towards 1: b + (1 - b) a.
        EXPECT_NEAR(p[0], 0.5f + 0.5f * c.amount / 100.0f, 1e-6f);
    }
}

// Three box blurs of radius rho spread a point over 3 rho pixels: rho = trunc(9 w sm s / 1024).
TEST(DepthEffect, GlowReachFollowsWidthSmoothnessAndScale) {
    struct Case {
        float smooth;
        double photoWidth;  // crop is the whole image width: s = photoWidth / 1024
        int reach;
    };
    const Case cases[] = {{0, 1024, 27}, {100, 1024, 54}, {-100, 1024, 3}, {0, 2048, 54}};
    const float background = 0.4f;
    auto image = makeImage(1024, 1, [&](int64_t x, int64_t) {
        const float v = x == 512 ? 1.0f : background;
        return ARGB{1, v, v, v};
    });
    for (const Case& c : cases) {
        auto out = runWith<GWDepthEffect>(image, {{"GWDepthEffect_Amount1", 100}, {"GWDepthEffect_Smooth1", c.smooth}},
                                          {c.photoWidth, c.photoWidth / 1024}, {{0, 0}, {1024, 1}});
        const float flatResult = 2 * background * background;
        EXPECT_GT(std::fabs(pixel(out, 512 + c.reach, 0)[1] - flatResult), 1e-7f) << c.smooth;
        EXPECT_NEAR(pixel(out, 512 + c.reach + 1, 0)[1], flatResult, 1e-6f) << c.smooth;
        EXPECT_NEAR(pixel(out, 512 - c.reach - 1, 0)[1], flatResult, 1e-6f) << c.smooth;
    }
}

TEST(DepthEffect, GlowIsDesaturatedToFortyPercentOfItsChroma) {
    // Flat colour: glow l + 0.4 (colour - l) in each channel, then hard light over the colour.
    const ARGB colour{1, 0.6f, 0.3f, 0.2f};
    auto out = runWith<GWDepthEffect>(uniformImage(32, 32, colour), {{"GWDepthEffect_Amount1", 100}});
    const float l = 0.299f * colour.r + 0.587f * colour.g + 0.114f * colour.b;
    const float Cb = (colour.b - l) * 0.565f * 0.4f, Cr = (colour.r - l) * 0.713f * 0.4f;
    const float u[3] = {l + 1.403f * Cr, l - 0.714f * Cr - 0.344f * Cb, l + 1.77f * Cb};
    const float b[3] = {colour.r, colour.g, colour.b};
    for (int c = 0; c < 3; ++c) {
        const float v = u[c] < 0.5f ? 2 * u[c] * b[c] : 1 - 2 * (1 - u[c]) * (1 - b[c]);
        EXPECT_NEAR(pixel(out, 10, 10)[1 + c], v, 1e-5f) << c;
    }
}

}  // namespace
