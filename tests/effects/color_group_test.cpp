/*
 * Tests three colour effects: one that passes pixels through, one that strengthens greens and one
 * that deepens sky blues. The first tests use a few swatches and check directions and limits, such
 * as greens moving either way while greys stay put. The last test renders a dense grid of colours
 * and holds the floats against foliageD and polarizeD, which recompute the expected output from
 * one input pixel. Both formulas work in linear light, decoding with the power 2.4 and encoding
 * with its inverse, and weight the change by hue and saturation. Pixels are four floats with alpha
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "effects/color/GWColorEffect.h"
#include "effects/color/GWFoilageEnhanceEffect.h"
#include "effects/color/GWPolarizeEffect.h"
#include "effects_ii_support.h"
#include "kernels/colorspace.h"

#include <functional>

using namespace effects_ii;

namespace {

// Hue (degrees) and saturation of the linear colour of an encoded pixel.
struct HSV {
    float h, s, v;
};
// Skips alpha in p[0]. The channels must not be negative, because pow of a negative base with the
// exponent 2.4 is NaN.
HSV linearHSV(const float* p) {
    HSV r;
    Rgb2Hsv(&r.h, &r.s, &r.v, std::pow(p[1], 2.4f), std::pow(p[2], 2.4f), std::pow(p[3], 2.4f));
    return r;
}

// One row with colour k at x = k, so a test reads swatch k back as pixel(image, k, 0).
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
    // Exact equality covers alpha as well: 1.7 and -0.2 must come back without being clamped, as
    // must the channels at 1.4.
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
    // Not bit-exact, unlike the greys: these pixels have a band weight of 0 but still go through
    // the decoding and encoding powers, which leave rounding errors.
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
    // The shifted hues are compared with the render at shift 0 and not with the input, because the
    // strengthening bends each channel by itself and can move the hue too.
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
    // The mix is linear in decoded light, so the encoded halves would not average. Each channel is
    // decoded first, and amount 50 must then lie midway between the input and amount 100.
    for (int c = 1; c < 4; ++c) {
        const float lin0 = std::pow(pixel(green, 0, 0)[c], 2.4f), lin1 = std::pow(pixel(full, 0, 0)[c], 2.4f);
        EXPECT_NEAR(std::pow(pixel(half, 0, 0)[c], 2.4f), 0.5f * (lin0 + lin1), 1e-5f);
    }
}

TEST(PolarizeEffect, LeavesPixelsWithABlackChannelUnchanged) {
    GWPolarizeEffect e;
    setValues(e, {{"GWPolarizeEffect_amount", 100}});
    // One swatch for each channel at or below zero; -0.1 counts as black and must still come back
    // as -0.1.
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
    // Only saturation and value are meant to change. The sky swatch has a linear hue near 224
    // degrees, close to the top of the band at 230, so the effect is strong here.
    EXPECT_NEAR(after.h, sky.h, 0.5f);
    EXPECT_EQ(pixel(out, 0, 0)[0], 0.8f);
    for (int x = 1; x < 3; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel(out, x, 0)[c], pixel(image, x, 0)[c], 2e-6f);
}

// The double-precision formulas of the two effects, the reference of the single-precision
// vector forms (fast powers and e^x - 1). Each writes the output pixel from the input pixel.
double clampD(double v) { return std::min(1.0, std::max(0.0, v)); }

// shift runs from -1 to 1 and amount from 0 to 1, a hundredth of the effect's own settings. Hue is
// kept as a fraction of a full turn, not in degrees.
void foliageD(const float* in, double* out, double shift, double amount) {
    const double lin[3] = {std::pow(clampD(in[1]), 2.4), std::pow(clampD(in[2]), 2.4), std::pow(clampD(in[3]), 2.4)};
    const double R = lin[0], G = lin[1], B = lin[2];
    const double max = std::max({R, G, B}), chroma = max - std::min({R, G, B});
    // The 1e-20 keeps black from dividing zero by zero: S becomes 0 and the pixel leaves through
    // the copy below, with its alpha unclamped.
    const double S = chroma / (max + 1e-20);
    if (S < 0.001) {
        for (int c = 0; c < 4; ++c) out[c] = in[c];
        return;
    }
    const double divisor = 6.0 * chroma + 1e-20;
    // With red largest and blue above green the fraction is negative, so one whole turn is added.
    double h = max == R ? (G - B) / divisor : max == G ? (B - R) / divisor + 1.0 / 3 : (R - G) / divisor + 2.0 / 3;
    if (h < 0) h += 1.0;
    const double low = 0.13527778, peak = 0.26805556, high = 0.44444445;
    // A triangle over the green band: it climbs from 0 at 48.7 degrees towards 1 near 96.5, then
    // falls to 0 at 160. The swatch (0.35, 0.6, 0.2) has h near 0.297 and gets E near 0.84.
    const double E = h > low && h < peak ? (h - low) / 0.13277778 : h > peak && h < high ? (high - h) / 0.17638889 : 0.0;
    const double s = clampD(S), u = s * s * (3 - 2 * s);
    // Saturation counts almost fully from the middle upwards: s = 0.5 gives u = 0.5 and 1 - 0.5^4
    // = 0.9375. Outside the band E is 0, so w switches off every later change.
    const double w = (1 - std::pow(1 - u, 4)) * E;
    // The step is a share of the distance to the band's edge, so the hue cannot leave the band.
    // For h = 0.297 and w = 0.84, a shift of 1 gives about 0.297 + 0.147 x 0.84 = 0.42.
    const double h2 = std::fmod(h + (shift < 0 ? h - low : high - h) * w * shift, 1.0);
    const double x[3] = {clampD(std::fabs(6 * h2 - 3) - 1), clampD(2 - std::fabs(6 * h2 - 2)),
                         clampD(2 - std::fabs(6 * h2 - 4))};
    double X2[3];
    for (int c = 0; c < 3; ++c) {
        const double X = max * (1 + (x[c] - 1) * S);
        // The divisor is 1 - e^-2, so the curve keeps 0 and 1 and lifts what lies between: 0.5
        // becomes about 0.73. w blends it in.
        X2[c] = X + ((1 - std::exp(-2 * X)) / 0.86466473 - X) * w;
    }
    const double M = 0.299 * X2[0] + 0.587 * X2[1] + 0.114 * X2[2];
    // Spreads the channels away from their weighted mean, by a factor between 1 for w = 0 and
    // nearly 3 for a dark, fully weighted pixel.
    const double f = (1 - M) * w * 2 + 1;
    for (int c = 0; c < 3; ++c) {
        const double X3 = clampD(M + (X2[c] - M) * f);
        out[1 + c] = std::pow(lin[c] + (X3 - lin[c]) * amount, 0.41666666);
    }
    // Alpha is clamped on this path only; the near-grey path above copies it. The fixture's alpha
    // of 1.2 tells the two apart.
    out[0] = clampD(in[0]);
}

// Linear values are halved on entry and doubled again before encoding, so V stays at or below 0.5.
// Alpha is copied without clamping.
void polarizeD(const float* in, double* out, double amount) {
    const double R = std::pow(clampD(in[1]), 2.4) * 0.5, G = std::pow(clampD(in[2]), 2.4) * 0.5,
                 B = std::pow(clampD(in[3]), 2.4) * 0.5;
    out[0] = in[0];
    const double smallest = double(std::numeric_limits<float>::min());
    // A channel whose half falls below the smallest normal float, about 1.2e-38, sends the whole
    // pixel back unchanged. An input of 1e-16 does so, while 2.2e-16 just passes.
    if (!(R >= smallest && G >= smallest && B >= smallest)) {
        for (int c = 1; c < 4; ++c) out[c] = in[c];
        return;
    }
    const double V = std::max({R, G, B}), C = V - std::min({R, G, B});
    double H = 0, S = 0;
    // Greys keep H = S = 0, which avoids dividing by a zero chroma.
    if (C > 0) {
        H = 60 * (V == R ? (G - B) / C + (B > G ? 6 : 0) : V == G ? 2 + (B - R) / C : 4 + (R - G) / C);
        S = C / V;
    }
    const double u = H / 360;
    // The band in turns is 150 to 230 degrees rising and 230 to 275 falling; the factor 8 is one
    // over the falling width of 0.125. A hue of 224 degrees gives k near 0.93.
    const double k = u > 0.41666666 && u < 0.6388889 ? (u - 0.41666666) / 0.22222224
                     : u > 0.6388889 && u < 0.7638889 ? (0.7638889 - u) * 8
                                                      : 0.0;
    auto smooth = [](double x) {
        x = clampD(x);
        return x * x * (3 - 2 * x);
    };
    // Each further smoothing step pushes values away from 0.5: S = 0.25 becomes 0.156 and then
    // 0.066. Weakly coloured pixels are thus affected less.
    const double s1 = smooth(S), s2 = smooth(s1), s3 = smooth(s2);
    const double valueWeight = std::pow(s2, 0.2) * amount, saturationWeight = std::pow(s3, 0.25) * amount;
    // Fades the effect out towards black, where D goes to 0.
    const double D = (1 - std::exp(-8 * V)) / 0.99966455;
    const double S2 = S + ((1 - std::exp(-32 * S)) - S) * saturationWeight * k * D;
    // The large divisor is about e^32. As V is at most 0.5, the target is at most about 1e-7, so
    // this step in effect scales V down towards black.
    const double V2 = V + ((1 - std::exp(32 * V)) / -78962956959744.0 - V) * valueWeight * k * D;
    // Hsv2Rgb
    const double hp = (H - 360 * std::floor(H / 360)) / 60, Cc = S2 * V2;
    const double X = Cc * (1 - std::fabs(hp - 2 * std::floor(hp / 2) - 1)), m = V2 - Cc;
    const double rgb[6][3] = {{Cc, X, 0}, {X, Cc, 0}, {0, Cc, X}, {0, X, Cc}, {X, 0, Cc}, {Cc, 0, X}};
    // The min keeps the row index inside the table should hp round up to 6.
    const int sector = std::min(5, int(std::floor(hp)));
    for (int c = 0; c < 3; ++c) out[1 + c] = std::pow(2 * (rgb[sector][c] + m), 0.41666666);
}

// Every colour of a grid of channel values from below 0 to above 1, with 0, tiny values and
// the points where the curves and bands turn, each at a few alphas.
GWImagePtr colourFixture() {
    // 2.2e-16 and 2.3e-16: linear halves just above the smallest normal float, whose chroma
    // is subnormal.
    std::vector<float> values = {-0.1f, 0.0f, 1e-30f, 1e-16f, 2.2e-16f, 2.3e-16f, 1e-7f, 1e-4f, 0.0404f, 0.999f, 1.0f, 1.5f};
    for (int i = 1; i < 16; ++i) values.push_back(float(i) / 16.0f);
    std::vector<ARGB> colours;
    int n = 0;
    for (float r : values)
        for (float g : values)
            for (float b : values) colours.push_back({n++ % 3 == 0 ? 1.2f : 0.75f, r, g, b});
    // 12 listed values and 15 sixteenths make 27 per channel, so 27^3 = 19683 colours. At width
    // 101 that takes 195 rows, and the last 12 pixels get the filler green.
    const int64_t w = 101, h = int64_t((colours.size() + w - 1) / w);
    return makeImage(w, h, [&](int64_t x, int64_t y) {
        const size_t i = size_t(y * w + x);
        return i < colours.size() ? colours[i] : ARGB{1, 0.3f, 0.6f, 0.2f};
    });
}

// The render against the reference: every float within 1e-5 of it (the output range is 0..1,
// so relative to 1), and the 16-bit quantised render within one step of the quantised
// reference (a step apart only where the reference lies within 1e-5 of a rounding boundary).
void expectMatchesReference(const GWImagePtr& in, const GWImagePtr& out,
                            const std::function<void(const float*, double*)>& ref, const std::string& what) {
    // Clamping comes first, so an alpha of 1.2 quantises to 65535 on both sides; only the float
    // check compares it unclamped.
    auto to16 = [](double v) { return std::lround(std::clamp(v, 0.0, 1.0) * 65535.0); };
    for (int64_t y = 0; y < in->imageHeight(); ++y)
        for (int64_t x = 0; x < in->imageWidth(); ++x) {
            // The reference is computed from in after the render, so in must still hold the
            // original pixels.
            const float* p = pixel(in, x, y);
            const float* q = pixel(out, x, y);
            double want[4];
            ref(p, want);
            for (int c = 0; c < 4; ++c) {
                std::ostringstream where;
                where << what << " at (" << p[0] << ", " << p[1] << ", " << p[2] << ", " << p[3] << ") channel " << c
                      << ": " << q[c] << " vs " << want[c];
                // A failed ASSERT leaves only this helper, so the calling test goes on to its next
                // render. A NaN in the output fails here too, since its comparison is false.
                ASSERT_LE(std::fabs(double(q[c]) - want[c]), 1e-5) << where.str();
                ASSERT_LE(std::labs(to16(q[c]) - to16(want[c])), 1) << where.str();
            }
        }
}

TEST(ColorGroupReference, RendersOfTheFixtureFollowTheDoubleFormulas) {
    auto image = colourFixture();
    GWPreprocessor pre;
    configure(pre, image);
    for (float amount : {100.0f, 35.0f})
        for (float shift : {-100.0f, 0.0f, 70.0f}) {
            GWFoilageEnhanceEffect e;
            setValues(e, {{"GWFoilageEnhanceEffect_amount", amount}, {"GWFoilageEnhanceEffect_shift", shift}});
            const std::string what = "foliage " + std::to_string(amount) + "/" + std::to_string(shift);
            // The effect takes settings in hundredths and the formula takes fractions, hence the
            // division. The same reference serves both the in-place and the separate output.
            auto ref = [&](const float* p, double* o) { foliageD(p, o, shift / 100.0, amount / 100.0); };
            expectMatchesReference(image, runInPlace(e, image, pre), ref, what);
            expectMatchesReference(image, runSeparate(e, image, pre), ref, what + " separate");
        }
    for (float amount : {100.0f, 40.0f}) {
        GWPolarizeEffect e;
        setValues(e, {{"GWPolarizeEffect_amount", amount}});
        auto ref = [&](const float* p, double* o) { polarizeD(p, o, amount / 100.0); };
        expectMatchesReference(image, runInPlace(e, image, pre), ref, "polarize " + std::to_string(amount));
        expectMatchesReference(image, runSeparate(e, image, pre), ref, "polarize separate");
    }
}

}  // namespace
