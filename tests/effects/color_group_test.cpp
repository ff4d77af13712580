#include <gtest/gtest.h>

#include "effects/color/GWColorEffect.h"
#include "effects/color/GWFoilageEnhanceEffect.h"
#include "effects/color/GWPolarizeEffect.h"
#include "effects_ii_support.h"
#include "kernels/colorspace.h"

using namespace effects_ii;

namespace {

// Hue (degrees) and saturation of the linear colour of an encoded pixel.
struct HSV {
    float h, s, v;
};
HSV linearHSV(const float* p) {
    HSV r;
    Rgb2Hsv(&r.h, &r.s, &r.v, std::pow(p[1], 2.4f), std::pow(p[2], 2.4f), std::pow(p[3], 2.4f));
    return r;
}

GWImagePtr swatches(const std::vector<ARGB>& colours) {
    return makeImage(int64_t(colours.size()), 1, [&](int64_t x, int64_t) { return colours[size_t(x)]; });
}

TEST(ColorEffect, PassesPixelsThroughWhateverItsValues) {
    GWColorEffect e;
    setValues(e, {{"GWColorEffect_Saturation", 100}, {"GWColorEffect_ColorContrast", 100},
                  {"GWColorEffect_FaceProt", 50}});
    auto image = noiseImage(16, 8);
    GWPreprocessor pre;
    configure(pre, image);
    EXPECT_TRUE(samePixels(runInPlace(e, image, pre), image));
    EXPECT_TRUE(samePixels(runSeparate(e, image, pre), image));
}

TEST(FoilageEnhanceEffect, GreyAndNearGreyPixelsStayExactlyAsTheyWere) {
    GWFoilageEnhanceEffect e;
    setValues(e, {{"GWFoilageEnhanceEffect_amount", 100}, {"GWFoilageEnhanceEffect_shift", 100}});
    // Linear saturation below 0.001: 0.5 and 0.5002 give (0.5002/0.5)^2.4 - 1 ~ 0.00096.
    auto image = swatches({{0.3f, 0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5002f, 0.5f}, {1.7f, 0, 0, 0}, {-0.2f, 1.4f, 1.4f, 1.4f}});
    GWPreprocessor pre;
    configure(pre, image);
    EXPECT_TRUE(samePixels(runInPlace(e, image, pre), image));
}

TEST(FoilageEnhanceEffect, LeavesHuesOutsideTheGreenBandAndMovesGreensBothWays) {
    // Red, blue, magenta lie outside 48.7..160 degrees of linear hue.
    auto outside = swatches({{1, 0.8f, 0.1f, 0.1f}, {1, 0.1f, 0.2f, 0.9f}, {1, 0.7f, 0.2f, 0.8f}});
    auto green = swatches({{1, 0.35f, 0.6f, 0.2f}});
    GWPreprocessor pre;
    configure(pre, outside);
    GWFoilageEnhanceEffect e;
    setValues(e, {{"GWFoilageEnhanceEffect_amount", 100}, {"GWFoilageEnhanceEffect_shift", 100}});
    EXPECT_LT(maxAbsDifference(runInPlace(e, outside, pre), outside), 2e-6f);

    const HSV before = linearHSV(pixel(green, 0, 0));
    ASSERT_GT(before.h, 48.7f);
    ASSERT_LT(before.h, 160.0f);
    auto run = [&](float shift) {
        GWFoilageEnhanceEffect f;
        setValues(f, {{"GWFoilageEnhanceEffect_amount", 100}, {"GWFoilageEnhanceEffect_shift", shift}});
        auto out = runInPlace(f, green, pre);
        EXPECT_EQ(pixel(out, 0, 0)[0], 1.0f);
        return linearHSV(pixel(out, 0, 0));
    };
    const HSV down = run(-100), none = run(0), up = run(100);
    EXPECT_GT(none.s, before.s) << "the colour is strengthened";
    // A negative Shift pulls the hue towards the band's lower end, a positive one upwards.
    EXPECT_LT(down.h, none.h - 3.0f);
    EXPECT_GT(up.h, none.h + 3.0f);
}

TEST(FoilageEnhanceEffect, AmountMixesWithTheLinearInput) {
    auto green = swatches({{1, 0.35f, 0.6f, 0.2f}});
    GWPreprocessor pre;
    configure(pre, green);
    auto run = [&](float amount) {
        GWFoilageEnhanceEffect e;
        setValues(e, {{"GWFoilageEnhanceEffect_amount", amount}, {"GWFoilageEnhanceEffect_shift", 60}});
        return runInPlace(e, green, pre);
    };
    auto full = run(100), half = run(50);
    for (int c = 1; c < 4; ++c) {
        const float lin0 = std::pow(pixel(green, 0, 0)[c], 2.4f), lin1 = std::pow(pixel(full, 0, 0)[c], 2.4f);
        EXPECT_NEAR(std::pow(pixel(half, 0, 0)[c], 2.4f), 0.5f * (lin0 + lin1), 1e-5f);
    }
}

TEST(PolarizeEffect, LeavesPixelsWithABlackChannelUnchanged) {
    GWPolarizeEffect e;
    setValues(e, {{"GWPolarizeEffect_amount", 100}});
    auto image = swatches({{0.5f, 0.0f, 0.4f, 0.9f}, {1, 0.3f, 0.0f, 0.8f}, {1, 0.2f, 0.5f, -0.1f}});
    GWPreprocessor pre;
    configure(pre, image);
    EXPECT_TRUE(samePixels(runInPlace(e, image, pre), image));
}

TEST(PolarizeEffect, DeepensSkyBlueAndLeavesOtherHues) {
    // Linear hue of the sky colour is near 220 degrees, inside 150..275.
    auto image = swatches({{0.8f, 0.35f, 0.55f, 0.85f}, {1, 0.8f, 0.3f, 0.2f}, {1, 0.4f, 0.7f, 0.3f}});
    const HSV sky = linearHSV(pixel(image, 0, 0));
    ASSERT_GT(sky.h, 150.0f);
    ASSERT_LT(sky.h, 275.0f);
    GWPreprocessor pre;
    configure(pre, image);
    GWPolarizeEffect e;
    setValues(e, {{"GWPolarizeEffect_amount", 100}});
    auto out = runInPlace(e, image, pre);
    const HSV after = linearHSV(pixel(out, 0, 0));
    EXPECT_GT(after.s, sky.s);
    EXPECT_LT(after.v, sky.v);
    EXPECT_NEAR(after.h, sky.h, 0.5f);
    EXPECT_EQ(pixel(out, 0, 0)[0], 0.8f);
    for (int x = 1; x < 3; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel(out, x, 0)[c], pixel(image, x, 0)[c], 2e-6f);
}

}  // namespace
