#include "kernels/tone_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"

namespace {

using Image = std::vector<float>;

Image uniform(int w, int h, float r, float g, float b, float a = 1.0f) {
    Image im(size_t(w) * h * 4);
    for (size_t i = 0; i < im.size(); i += 4) im[i] = a, im[i + 1] = r, im[i + 2] = g, im[i + 3] = b;
    return im;
}

Image randomImage(int w, int h, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    Image im(size_t(w) * h * 4);
    for (auto& v : im) v = d(rng);
    return im;
}

// A horizontal gray ramp from 0 to 1.
Image grayRamp(int w, int h) {
    Image im(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = float(x) / float(w - 1);
            float* p = &im[(size_t(y) * w + x) * 4];
            p[0] = 1, p[1] = p[2] = p[3] = v;
        }
    return im;
}

float overlay(float v, float t) { return v < 0.5f ? 2 * v * v * t : 1 - 2 * (1 - v) * (1 - v * t); }

std::string preconditionText(const std::function<void()>& call) {
    try {
        call();
    } catch (const gw::PreconditionError& e) {
        return e.what();
    }
    return "no error";
}

constexpr int W = 64, H = 48;

}  // namespace

TEST(SmartContrast, ZeroAmountReturnsTheClampedSourceAndKeepsAlpha) {
    Image src = randomImage(W, H, -0.3f, 1.3f, 1), dst(src.size(), 7.0f);
    RDFX_SmartContrast(src.data(), dst.data(), W, H, 0.0f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], 7.0f);
        for (int c = 1; c <= 3; ++c) ASSERT_EQ(dst[i + c], std::clamp(src[i + c], 0.0f, 1.0f)) << i;
    }
}

TEST(SmartContrast, UniformImagesFollowTheSCurveAndBlackStaysBlack) {
    // A uniform image has base = gray, so t = 1 and each value moves toward Ov(v, 1).
    for (float v : {0.0f, 0.3f, 0.7f})
        for (float amount : {0.5f, 1.0f, -0.5f}) {
            Image src = uniform(W, H, v, v, v), dst(src.size());
            RDFX_SmartContrast(src.data(), src.data(), W, H, amount, 1.0f);  // in place
            float u = amount < 0 ? 1 - v : v;
            float moved = u + (overlay(u, 1) - u) * amount;
            float want = amount < 0 ? 1 - moved : moved;
            for (size_t i = 0; i < src.size(); i += 4) ASSERT_NEAR(src[i + 1], want, 1e-4f) << v << " " << amount;
        }
}

TEST(SmartContrastPositiveEstimate, BoundsTheAmountByTheChannelLimits) {
    struct Case {
        float r, g, b, limit, want;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, 0.8f, 0.8f},   // Ov(0.5, 1) = 0.5: nothing moves
        {0.0f, 0.0f, 0.0f, -2.0f, -2.0f},  // black has no usable gray: the limit even when negative
        {0.3f, 0.3f, 0.3f, 5.0f, (0.1f - 0.3f) / (0.18f - 0.3f)},  // moves down to 0.1 at k = 5/3
        {0.3f, 0.3f, 0.3f, 1.0f, 1.0f},
        {0.95f, 0.5f, 0.5f, 1.0f, 0.0f},  // already above 0.9 and pushed further up
    };
    for (const Case& c : cases) {
        Image src = uniform(W, H, c.r, c.g, c.b);
        float got = RDFX_SmartContrastPositiveEstimate(src.data(), W, H, c.limit, 1.0f);
        EXPECT_NEAR(got, c.want, 2e-3f) << c.r << " " << c.limit;
    }
}

TEST(TonalMap, NeutralSettingsReturnTheSourceClampedBelowAndKeepGray) {
    Image src = randomImage(W, H, -0.5f, 1.5f, 2), before = src, dst(src.size(), 7.0f);
    RDFX_TonalMap(src.data(), dst.data(), W, H, 0, 0, 0, 1.0f);
    EXPECT_EQ(src, before);
    for (size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], 7.0f);
        for (int c = 1; c <= 3; ++c) ASSERT_NEAR(dst[i + c], std::max(0.0f, src[i + c]), 1e-3f) << i;
    }
    Image ramp = grayRamp(W, H), out(ramp.size());
    RDFX_TonalMap(ramp.data(), out.data(), W, H, 0.7f, -0.4f, 2.0f, 1.0f);
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i + 1], out[i + 2]);
        ASSERT_EQ(out[i + 2], out[i + 3]);
    }
}

TEST(TonalMap, HighlightsDarkenAndShadowsLift) {
    Image ramp = grayRamp(W, H), out(ramp.size());
    RDFX_TonalMap(ramp.data(), out.data(), W, H, 0.8f, 0, 1.0f, 1.0f);
    double change = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_LE(out[i + 1], ramp[i + 1] + 1e-3f);
        change += ramp[i + 1] - out[i + 1];
    }
    EXPECT_GT(change, 1.0);
    RDFX_TonalMap(ramp.data(), out.data(), W, H, 0, 0.8f, 1.0f, 1.0f);
    change = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_GE(out[i + 1], ramp[i + 1] - 1e-3f);
        change += out[i + 1] - ramp[i + 1];
    }
    EXPECT_GT(change, 1.0);
}

TEST(SmartTone, ZeroAmountIsExactAndTheSignSetsTheDirection) {
    Image src = randomImage(W, H, 0.0f, 1.0f, 3), dst(src.size(), 7.0f);
    RDFX_SmartTone(src.data(), dst.data(), W, H, 0.0f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], 7.0f);
        for (int c = 1; c <= 3; ++c) ASSERT_EQ(dst[i + c], src[i + c]);
    }
    Image up(src.size()), down(src.size());
    RDFX_SmartTone(src.data(), up.data(), W, H, 0.6f, 1.0f);
    RDFX_SmartTone(src.data(), down.data(), W, H, -0.6f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4)
        for (int c = 1; c <= 3; ++c) {
            ASSERT_GE(up[i + c], src[i + c]);
            ASSERT_LE(down[i + c], src[i + c]);
        }
    // Uniform 0.4, amount 0.5: base 0.4, gain 0.4^(0.65 * 0.5 * (0.4 - 1)).
    Image flat = uniform(W, H, 0.4f, 0.4f, 0.4f);
    RDFX_SmartTone(flat.data(), flat.data(), W, H, 0.5f, 1.0f);
    EXPECT_NEAR(flat[1], 0.4f * std::pow(0.4f, 0.65f * 0.5f * (0.4f - 1.0f)), 1e-5f);
}

TEST(SmartTone, NonFinitePixelsAreBrokenPreconditions) {
    Image src = uniform(W, H, 0.5f, 0.5f, 0.5f), dst(src.size());
    src[4 * 100 + 1] = NAN;
    EXPECT_EQ(preconditionText([&] { RDFX_SmartTone(src.data(), dst.data(), W, H, 0.5f, 1.0f); }),
              "!isnan(r) && !isinf(r)");
    src = uniform(W, H, 0.5f, 0.5f, 0.5f);
    src[4 * 100 + 2] = INFINITY;
    EXPECT_EQ(preconditionText([&] { RDFX_SmartTone(src.data(), dst.data(), W, H, 0.5f, 1.0f); }),
              "!isnan(g) && !isinf(g)");
}

TEST(SmartToneGetMaxTrusted, LimitsFollowTheReferenceLuma) {
    // No base strictly inside (0, 1): nothing constrains.
    Image black = uniform(W, H, 0, 0, 0), bright = uniform(W, H, 2, 2, 2);
    EXPECT_EQ(RDFX_SmartToneGetMaxTrusted(black.data(), black.data(), W, H, 1.0f, 3.5f), 1.0f);
    EXPECT_EQ(RDFX_SmartToneGetMaxTrusted(bright.data(), bright.data(), W, H, 1.0f, 3.5f), 1.0f);
    // Uniform 0.2 against itself: q = factor. With factor 1 the gain must stay 1, amount A = 0,
    // so the limit is (1 - 0) * 0.2^2 + 0.
    Image gray = uniform(W, H, 0.2f, 0.2f, 0.2f);
    EXPECT_NEAR(RDFX_SmartToneGetMaxTrusted(gray.data(), gray.data(), W, H, 1.0f, 1.0f), 0.04f, 1e-4f);
    // With factor 3.5 the amount that reaches q is above 1: no constraint.
    EXPECT_EQ(RDFX_SmartToneGetMaxTrusted(gray.data(), gray.data(), W, H, 1.0f, 3.5f), 1.0f);
}
