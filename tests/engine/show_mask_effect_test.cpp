#include <gtest/gtest.h>

#include <cmath>

#include "engine/GWMask.h"
#include "engine/GWShowMaskEffect.h"
#include "engine_test_support.h"
#include "image/GWCropDescription.h"

using namespace gw;
using gwtest::makeTestImage;

namespace {
GWImagePtr filled(uint64_t w, uint64_t h, float v) {
    auto image = makeTestImage(w, h);
    std::fill(image->data(), image->data() + w * h * 4, v);
    return image;
}
}  // namespace

TEST(ShowMaskEffect, FullMaskVeilsWhiteRedAndEmptyMaskLeavesIt) {
    auto mask = GWMask::initWithSize({6, 4});
    mask->fillMask();
    auto image = filled(6, 4, 1);
    // The preview is the whole photo at its own size: every sample lies on a mask pixel.
    GWShowMaskEffect::showMask(*mask, *image, {6, 4}, Rect{0, 0, 6, 4}, nullptr);
    // (255 x 254) >> 8 = 253; a = 253 / 256 x 0.8 = 0.790625.
    const float* p = image->data();
    EXPECT_FLOAT_EQ(p[0], 0.209375f);
    EXPECT_FLOAT_EQ(p[1], 1.0f);
    EXPECT_FLOAT_EQ(p[2], 0.209375f);
    EXPECT_FLOAT_EQ(p[3], 0.209375f);

    auto empty = GWMask::initWithSize({6, 4});
    auto untouched = makeTestImage(6, 4);
    auto copy = untouched->copy();
    GWShowMaskEffect::showMask(*empty, *untouched, {6, 4}, Rect{0, 0, 6, 4}, nullptr);
    EXPECT_TRUE(gwtest::samePixels(untouched, copy));
}

TEST(ShowMaskEffect, VeilFollowsTheMaskRowsAndStaysInsideIt) {
    // Top row painted: the veil lands on the image's top row only (mask rows run downwards,
    // the preview region is given y upwards).
    auto mask = GWMask::initWithSize({4, 3});
    mask->setUndoData(ValueData(4, 255), GWMaskBounds{0, 0, 4, 1});
    auto image = filled(4, 3, 1);
    GWShowMaskEffect::showMask(*mask, *image, {4, 3}, Rect{0, 0, 4, 3}, nullptr);
    EXPECT_LT(image->data()[2], 1.0f);
    EXPECT_EQ(image->data()[(2 * 4 + 1) * 4 + 2], 1.0f);
    // A preview region reaching far beyond the mask, and a one-pixel mask, read no byte
    // outside it (the sanitizer build checks).
    auto wide = filled(50, 40, 0.5f);
    GWShowMaskEffect::showMask(*mask, *wide, {4, 3}, Rect{-100, -100, 400, 300}, nullptr);
    auto dot = GWMask::initWithSize({1, 1});
    GWShowMaskEffect::showMask(*dot, *wide, {1, 1}, Rect{0, 0, 1, 1}, nullptr);
    auto crop = GWCropDescription::descriptionForImageSize({4, 3});
    crop->setRotation(0.7);
    GWShowMaskEffect::showMask(*mask, *wide, {4, 3}, Rect{0, 0, 4, 3}, crop);
    for (size_t i = 0; i < 50 * 40 * 4; ++i) ASSERT_TRUE(wide->data()[i] >= 0 && wide->data()[i] <= 1);
}

TEST(ShowMaskEffect, ClippingDisplays) {
    auto image = makeTestImage(1, 1);
    const float px[4] = {1, 0.995f, 0.5f, 0.2f};
    std::copy(px, px + 4, image->data());
    auto copy = image->copy();
    GWShowMaskEffect::showClippedValues(*image, true, true);
    EXPECT_TRUE(gwtest::samePixels(image, copy));
    GWShowMaskEffect::showClippedValues(*image, 0.99f);
    EXPECT_EQ(std::vector<float>(image->data(), image->data() + 4), (std::vector<float>{1, 1, 0, 0}));
}

TEST(ShowMaskEffect, IntensityZonesStripeTheirLumaBands) {
    // A grey ramp 0..1 along x, 200 x 200: stripe spacing trunc(200 x 0.008) = 1, so every
    // pixel of a visible zone is marked.
    const uint64_t w = 200, h = 200;
    auto image = makeTestImage(w, h);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            float* p = image->data() + (y * w + x) * 4;
            p[0] = 1, p[1] = p[2] = p[3] = float(x) / float(w - 1);
        }
    const std::vector<GWRGBColor> colours = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}};
    auto zones = image->copy();
    GWShowMaskEffect::showIntensityLevels(*zones, {0, 4, 9, -1}, colours);
    for (uint64_t x = 0; x < w; ++x) {
        const float g = float(x) / float(w - 1);
        const float* p = zones->data() + (7 * w + x) * 4;
        // Level = round half to even of g x 4: zone 0 up to 0.125, zone 4 from 0.875.
        const float l = g * 4;
        if (std::nearbyint(l) == 0)
            EXPECT_EQ((std::vector<float>(p, p + 4)), (std::vector<float>{0, 1, 0, 0})) << x;
        else if (std::nearbyint(l) == 4)
            EXPECT_EQ((std::vector<float>(p, p + 4)), (std::vector<float>{0, 0, 1, 1})) << x;
        else
            EXPECT_EQ(p[1], g) << x;
    }
    // Spacing 3 on a 400-pixel image: zone 0 (even) takes the falling stripes (x - y) % 3 == 0.
    auto big = makeTestImage(400, 10);
    std::fill(big->data(), big->data() + 400 * 10 * 4, 0.0f);
    GWShowMaskEffect::showIntensityLevels(*big, {0}, colours);
    EXPECT_EQ(big->data()[(5 * 400 + 8) * 4 + 1], 1.0f);
    EXPECT_EQ(big->data()[(5 * 400 + 9) * 4 + 1], 0.0f);
    // Smaller than 125 pixels: no stripes at all.
    auto small = makeTestImage(100, 100);
    auto before = small->copy();
    GWShowMaskEffect::showIntensityLevels(*small, {0, 1, 2, 3, 4}, colours);
    EXPECT_TRUE(gwtest::samePixels(small, before));
}
