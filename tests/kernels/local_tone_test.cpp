#include "kernels/RD_LocalTone.h"

#include <gtest/gtest.h>

#include <vector>

#include "argb_images.h"

namespace {
using argb_images::Image;
}  // namespace

TEST(LightenShadows, AmountZeroKeepsTheImageAndAmountOneLiftsAFlatShadow) {
    const int w = 12, h = 8;
    const Image src = argb_images::randomImage(w, h, 0.0f, 1.0f, 1);
    Image dst(src.size());
    RDFX_LightenShadowsF(dst.data(), src.data(), w, h, 0.0f, 0.5f);  // s = 0.5: soft light is the identity
    for (size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(dst[i], src[i], 1e-6f) << i;

    // Flat gray 0.2: m = 1 - 0.9999 * 0.2, x = sqrt(ln((0.9999 m - 0.5) * 25 + 1.5)) - 0.2071 = 1.27514,
    // soft light 2 c (1 - x) + (2x - 1) sqrt(c) = 0.58325, contrast 1.15 about 0.5: 0.59574.
    const Image flat = argb_images::uniform(w, h, 0.2f, 0.2f, 0.2f, 0.6f);
    RDFX_LightenShadowsF(dst.data(), flat.data(), w, h, 1.0f, 0.5f);
    for (size_t i = 0; i < dst.size(); i += 4) {
        EXPECT_FLOAT_EQ(dst[i], 0.6f);
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(dst[i + c], 0.59574f, 2e-4f);
    }
}

TEST(DarkenHighlights, MaskAboveLuma06DrivesTheCurve) {
    const int w = 10, h = 6;
    Image bright = argb_images::uniform(w, h, 0.9f, 0.9f, 0.9f, 0.3f), dst(bright.size());
    // Y = 0.8999, m = (Y - 0.6) * 1.6667 = 0.4998 = t for amount 0.5: c (1 + t) - c^2 t = 0.94498.
    RDFX_DarkenHighlightsF(dst.data(), bright.data(), nullptr, w, h, 0.5f, 0.2f);
    for (size_t i = 0; i < dst.size(); i += 4) {
        EXPECT_FLOAT_EQ(dst[i], 0.3f);
        EXPECT_NEAR(dst[i + 2], 0.94498f, 1e-4f);
    }
    // Amount -0.5 without an extra image: (1 - t) c + t c / (8 - 7c) = 0.71478.
    RDFX_DarkenHighlightsF(dst.data(), bright.data(), nullptr, w, h, -0.5f, 0.2f);
    EXPECT_NEAR(dst[1], 0.71478f, 1e-4f);
    // With a black extra image: c (1 - t) + c^8 t.
    const Image black = argb_images::uniform(w, h, 0, 0, 0);
    RDFX_DarkenHighlightsF(bright.data(), bright.data(), black.data(), w, h, -0.5f, 0.2f);  // in place
    EXPECT_NEAR(bright[1], 0.9f * (1.0f - 0.4998f) + 0.43046721f * 0.4998f, 2e-4f);
    // Dark images have a negative mask and stay as they are; amount 0 copies.
    const Image dark = argb_images::randomImage(w, h, 0.0f, 0.55f, 2);
    RDFX_DarkenHighlightsF(dst.data(), dark.data(), nullptr, w, h, 0.8f, 0.2f);
    for (size_t i = 0; i < dst.size(); ++i) EXPECT_FLOAT_EQ(dst[i], dark[i]);
}

TEST(ImageRadiance, MixZeroKeepsTheSourceAndATintScalesTheGlow) {
    const int w = 16, h = 8;
    const Image src = argb_images::randomImage(w, h, 0.0f, 1.6f, 3);  // over-range values come back
    const Image before = src;
    Image dst(src.size());
    const float colour[4] = {1, 0, 0, 0}, warmth[4] = {0, 0, 0, 0};
    RDFX_ImageRadiance(src.data(), dst.data(), w, h, 1.0f, 0.0f, 0.5f, colour, warmth, 1.0f);
    EXPECT_EQ(src, before);
    for (size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(dst[i], src[i], 1e-6f) << i;

    // Flat 0.5 gray, colour 0.8: glow 0.4, overlaid on 0.5 gives 2 * 0.5 * 0.4.
    const Image flat = argb_images::uniform(w, h, 0.5f, 0.5f, 0.5f);
    const float dim[4] = {0.8f, 0, 0, 0};
    RDFX_ImageRadiance(flat.data(), dst.data(), w, h, 1.0f, 1.0f, 0.5f, dim, warmth, 1.0f);
    for (size_t i = 0; i < dst.size(); i += 4)
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(dst[i + c], 0.4f, 1e-6f);
    // A warm setting (warmth -0.5) takes half the red and green of the glow: 2 * 0.5 * 0.25 there.
    const float warm[4] = {-0.5f, 0, 0, 0}, full[4] = {1, 0, 0, 0};
    RDFX_ImageRadiance(flat.data(), dst.data(), w, h, 1.0f, 1.0f, 0.5f, full, warm, 1.0f);
    EXPECT_NEAR(dst[1], 0.25f, 1e-6f);
    EXPECT_NEAR(dst[3], 0.5f, 1e-6f);
}

TEST(FocusMask, FlatImagesPassTheThreshold) {
    const int w = 9, h = 7;
    const Image src = argb_images::uniform(w, h, 0.6f, 0.3f, 0.2f, 0.5f);
    Image dst(src.size());
    RDFX_FocusMask(dst.data(), src.data(), w, h, 123.0f, 0.1f, 0.5f);  // Laplacian 0 < 0.1: mask 1
    for (size_t i = 0; i < dst.size(); i += 4) {
        EXPECT_NEAR(dst[i + 1], 0.6f * 0.25f, 1e-6f);
        EXPECT_EQ(dst[i + 2], 0.3f);
        EXPECT_EQ(dst[i], 0.5f);
    }
    RDFX_FocusMask(dst.data(), src.data(), w, h, 0.0f, -0.1f, 0.5f);  // mask 0
    for (size_t i = 0; i < dst.size(); i += 4) EXPECT_EQ(dst[i + 1], 0.0f);
}
