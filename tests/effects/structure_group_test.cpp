/*
 * Runs the structure, clarity, details and sharpen effects on small synthetic images (noise, a
 * step edge, flat colour) and checks the pixels that come back. Some tests look at properties: the
 * same result in place and separately, a steeper edge, an untouched flat area. Others rebuild the
 * expected picture, either by calling a kernel directly with the mapped slider values or by
 * evaluating the formula in double precision over the same base and mask. A pixel is four floats
 * with alpha first, so loops over the colours run from 1 to 3. A test that builds its own
 * GWPreprocessor configures it for the image before running an effect with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "effects/details/GWDetailsEffect.h"
#include "effects/structure/GWClarityEffect.h"
#include "effects/structure/GWSharpenEffect.h"
#include "effects/structure/GWStructureEffect.h"
#include "effects_ii_support.h"
#include "face_fixtures.h"
#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/detail_operators.h"
#include "kernels/guided_filter.h"

using namespace effects_ii;

namespace {

// Dark-to-bright difference across the step: just beside it and far away from it.
struct EdgeContrast {
    // Both are signed, right side minus left side, so a step that is dark on the left gives
    // positive values.
    float nearEdge, far;
};
// Reads the middle row and takes the step to lie between columns w / 2 - 1 and w / 2. Offset 0
// compares those two columns; offset 2 at width 400 compares columns 202 and 197. The offset must
// stay below w / 2, or the reads leave the row.
EdgeContrast edgeContrast(const GWImagePtr& im, int64_t offset) {
    const int64_t w = int64_t(im->imageWidth()), y = int64_t(im->imageHeight()) / 2;
    return {luma(pixel(im, w / 2 + offset, y)) - luma(pixel(im, w / 2 - 1 - offset, y)),
            luma(pixel(im, w - 1, y)) - luma(pixel(im, 0, y))};
}

// Gain 1 keeps every detail: structure at amount 50, and details at amount 0, where
// t = y makes the ratio (t + 1e-4) / (y + 1e-4) 1 and protection moves nothing.
TEST(StructureAndDetailsEffects, GainOneCopiesWhateverTheOtherValues) {
    GWStructureEffect structure;
    setValues(structure, {{"GWStructureEffect_SmoothProt", 80}, {"GWStructureEffect_LStructureHP", 60},
                          {"GWStructureEffect_LStructureR", 100}});
    GWDetailsEffect details;
    setValues(details, {{"GWDetailsEffect_HProtect", 30}, {"GWDetailsEffect_Masking", 80}});
    auto image = noiseImage(64, 48);
    GWPreprocessor pre;
    configure(pre, image);
    for (GWEffect* e : {static_cast<GWEffect*>(&structure), static_cast<GWEffect*>(&details)}) {
        // The sliders set above count as changes, so the equal pixels below are not those of an
        // effect left at its defaults.
        EXPECT_TRUE(e->hasChangedValues());
        EXPECT_TRUE(samePixels(runInPlace(*e, image, pre), image)) << e->className();
        EXPECT_TRUE(samePixels(runSeparate(*e, image, pre), image)) << e->className();
    }
}

TEST(FaceProtectedEffects, InPlaceEqualsASeparateOutputWithAndWithoutFaces) {
    // In place the work image is written over as the result comes; with faces the source
    // must survive until the faces are put back.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<GWEffect>()> make;
        std::map<std::string, float> values;
    };
    const Case cases[] = {
        {"structure", [] { return std::make_unique<GWStructureEffect>(); },
         {{"GWStructureEffect_LStructureAmountGlobal", 85}, {"GWStructureEffect_SmoothProt", 30},
          {"GWStructureEffect_LStructureHP", 40}}},
        {"clarity", [] { return std::make_unique<GWClarityEffect>(); },
         {{"GWClarityEffect_Clarity", 90}, {"GWClarityEffect_ClarityHP", 30}}},
        {"details", [] { return std::make_unique<GWDetailsEffect>(); },
         {{"GWDetailsEffect_Amount", 80}, {"GWDetailsEffect_HProtect", 20}}},
    };
    // The pass without faces has to come first: its result is the yardstick for the pass with
    // faces.
    auto image = noiseImage(96, 80);
    for (const Case& c : cases) {
        GWImagePtr withoutFaces;
        for (bool withFaces : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (withFaces ? " with faces" : " without faces"));
            auto e = c.make();
            setValues(*e, c.values);
            GWPreprocessor pre;
            GWFaceArray faces;
            if (withFaces) faces.push_back(facefx::makeFace(facefx::syntheticFace(20, 16, 48)));
            facefx::configure(pre, image, faces);
            auto inPlace = runInPlace(*e, image, pre);
            auto separate = runSeparate(*e, image, pre);
            EXPECT_TRUE(samePixels(inPlace, separate));
            // Two outputs that both equal the input would also match each other, so the effect
            // must visibly change the image.
            EXPECT_GT(maxAbsDifference(inPlace, image), 0.01f);
            // Inside the face the result is pulled back to the source.
            auto change = [&](const GWImagePtr& r) {
                // The largest change among the three colours at one pixel inside the face; alpha
                // is left out.
                float m = 0;
                for (int c3 = 1; c3 < 4; ++c3) m = std::max(m, std::fabs(pixel(r, 44, 40)[c3] - pixel(image, 44, 40)[c3]));
                return m;
            };
            if (withFaces) {
                // Less than half of the unprotected change may remain. withoutFaces is still null
                // in the first pass, so it may be read only here.
                EXPECT_LT(change(inPlace), 0.5f * change(withoutFaces));
            }
            // Stored after the comparison; moving it up would compare the face result with itself.
            withoutFaces = inPlace;
        }
    }
}

TEST(StructureEffect, AmountZeroGivesTheGuidedBaseAtTheRadiusOfTheRadiusSlider) {
    // Radius 100: l = 4.76, base radius 4.76 x 23.04; Amount 0: g = 0, t = b.
    auto image = noiseImage(300, 200);
    auto out = runWith<GWStructureEffect>(
        image, {{"GWStructureEffect_LStructureAmountGlobal", 0}, {"GWStructureEffect_LStructureR", 100}});
    grfx::AlignedImage base(300, 200);
    guided_filter_argb_fast(image->data(), base.data(), 300, 200, 4.76f * 23.04f, 0.04f);
    for (size_t i = 0; i < base.pixelCount(); ++i) {
        // Alpha must come through bit for bit, while the colours below get a tolerance.
        ASSERT_EQ(out->data()[4 * i], image->data()[4 * i]);
        // The guided base itself is not limited to 0..1, but the effect's output is, so the
        // reference is clamped before comparing.
        for (size_t c = 1; c < 4; ++c)
            ASSERT_NEAR(out->data()[4 * i + c], std::clamp(base.data()[4 * i + c], 0.0f, 1.0f), 1e-5f);
    }
}

// The weight is q = 1 + (mask - 1) x sp. With no smooth protection sp is 0 and q is 1 whatever the
// mask holds, so the whole picture turns white. The noise input makes sure that the ones cannot
// come from the image itself.
TEST(StructureEffect, ShowMaskPaintsTheWeightWhichIsOneWithoutSmoothProtection) {
    auto image = noiseImage(64, 48);
    auto out = runWith<GWStructureEffect>(
        image, {{"GWStructureEffect_LStructureAmountGlobal", 80}, {"GWStructureEffect_ShowMaskSP", 10}});
    for (size_t i = 0; i < 64 * 48; ++i) {
        ASSERT_EQ(out->data()[4 * i], 1.0f);
        for (size_t c = 1; c < 4; ++c) ASSERT_EQ(out->data()[4 * i + c], 1.0f);
    }
}

// Each local-contrast effect steepens a step edge (dark 0.3 | bright 0.7) beside it and leaves
// flat areas, and the image ends far from the edge, as they were.
TEST(StructureGroup, LocalContrastRaisesAStepEdgeAndKeepsFlatAreas) {
    using Run = std::function<GWImagePtr(const GWImagePtr&)>;
    struct Case {
        const char* name;
        Run run;
        int64_t width;
        int64_t offset;  // pixels from the edge where the contrast is read
        // How much the contrast beside the edge must grow beyond that of the input. With 0.3 and
        // 0.7 the input has 0.4, so a minGain of 0.05 asks for more than 0.45.
        float minGain;
        bool endsKept;   // the base of the effect does not reach the image ends
    };
    const Case cases[] = {
        {"structure", [](const GWImagePtr& im) {
             return runWith<GWStructureEffect>(im, {{"GWStructureEffect_LStructureAmountGlobal", 100}});
         }, 400, 2, 0.05f, false},
        // The base radius is 50 x 512 / 1024 = 25 px: the image ends are out of its reach.
        {"clarity", [](const GWImagePtr& im) {
             return runWith<GWClarityEffect>(im, {{"GWClarityEffect_Clarity", 100}});
         }, 512, 2, 0.02f, true},
        // The blur radius follows the width above 1024 px: 1.5 x 2048 / 1024 = 3 px.
        {"micro sharpness", [](const GWImagePtr& im) {
             return runWith<GWSharpenEffect>(im, {{"GWSharpenEffect_Amount", 60}, {"GWSharpenEffect_Radius", 100}});
         }, 2048, 0, 0.01f, true},
    };
    // The contrast before the effect is measured on the step image itself, so the limits are
    // relative to the input. The flat image has the same width, so an effect whose radius follows
    // the width works at the same scale in both runs.
    for (const Case& c : cases) {
        auto step = stepImage(c.width, 16);
        auto out = c.run(step);
        const EdgeContrast before = edgeContrast(step, c.offset), after = edgeContrast(out, c.offset);
        EXPECT_GT(after.nearEdge, before.nearEdge + c.minGain) << c.name;
        if (c.endsKept) EXPECT_NEAR(after.far, before.far, 1e-5f) << c.name;
        // Three different colour values, so a mix-up between channels would show as well as a
        // change in brightness.
        auto flat = uniformImage(c.width, 16, {1, 0.4f, 0.5f, 0.6f});
        EXPECT_LT(maxAbsDifference(c.run(flat), flat), 1e-5f) << c.name;
    }
}

TEST(ClarityEffect, ProtectionKeepsBrightPixelsInProportionToTheirBrightness) {
    // White on the right: q = 1 there, the input comes back; dark pixels change as without.
    auto image = stepImage(512, 32, 0.3f, 1.0f);
    GWPreprocessor pre;
    configure(pre, image);
    // Makes a fresh effect for every run, so no slider value carries over; the image and the
    // configured preprocessor are shared.
    auto run = [&](float protection) {
        GWClarityEffect e;
        setValues(e, {{"GWClarityEffect_Clarity", 100}, {"GWClarityEffect_ClarityHP", protection}});
        return runInPlace(e, image, pre);
    };
    auto plain = run(0), protectedOut = run(100);
    for (int64_t x = 256; x < 512; ++x) ASSERT_NEAR(pixel(protectedOut, x, 16)[1], 1.0f, 1e-6f);
    // Column 254 is the second dark pixel left of the edge at 256, close enough for clarity to
    // move it.
    const float x0 = pixel(image, 254, 16)[1], y0 = pixel(plain, 254, 16)[1];
    // If clarity left this pixel alone, the next check would hold for any protection weight.
    ASSERT_GT(std::fabs(y0 - x0), 1e-3f);
    // Full protection pulls the result back by the input's brightness: at 0.3 the pixel returns 30
    // percent of the way from the plain result to the source.
    EXPECT_NEAR(pixel(protectedOut, 254, 16)[1], y0 + (x0 - y0) * 0.3f, 1e-6f);
}

TEST(SharpenEffect, HandsTheMappedValuesToTheKernel) {
    struct Case {
        // The first row of fields holds slider values, the second the arguments the kernel should
        // get for them.
        float amount, radius, dehalo, masking;
        float a, r, dh, edge;
    };
    // Amount is linear at 0.16 per point (50 gives 8, 10 gives 1.6). The radius is not: 0, 50 and
    // 100 give 0.5, 0.6 and 1.5, so the middle value needs its own row.
    const Case cases[] = {
        {50, 50, 50, 35, 8.0f, 0.6f, 0.4f, 0.755f},
        {100, 0, 100, 100, 16.0f, 0.5f, 1.0f, 0.0f},
        {10, 100, 0, 0, 1.6f, 1.5f, 0.0f, 1.0f},
    };
    auto image = noiseImage(120, 80);
    for (const Case& c : cases) {
        GWSharpenEffect e;
        setValues(e, {{"GWSharpenEffect_Amount", c.amount}, {"GWSharpenEffect_Radius", c.radius},
                      {"GWSharpenEffect_Dehalo", c.dehalo}, {"GWSharpenEffect_Masking", c.masking}});
        // A crop of half the photo's width doubles the scale.
        GWPreprocessor pre;
        configure(pre, image, nullptr, {240, 80}, {{60, 0}, {120, 80}});
        auto out = runInPlace(e, image, pre);
        grfx::AlignedImage ref(120, 80);
        // The scale 2 is the photo's width over the crop's width, 240 / 120.
        RDFX_MicroSharpness(image->data(), ref.data(), 120, 80, 2.0f, c.a, c.r, c.dh, c.edge);
        for (size_t i = 0; i < ref.floatCount(); ++i) ASSERT_NEAR(out->data()[i], ref.data()[i], 1e-6f) << c.amount;
    }
}

TEST(SharpenEffect, KeepsTheUnsharpenedInputOnlyWhileMaskingIsAdjusted) {
    auto image = noiseImage(40, 30);
    GWPreprocessor pre;
    configure(pre, image);
    GWSharpenEffect e;
    setValues(e, {{"GWSharpenEffect_Amount", 60}});
    EXPECT_EQ(e.alternateEffect(), 3);
    // Has to be called before the run, because it is the run that stores its input as the
    // alternate image.
    e.keepAlternateImageForParameter(e.parameterWithIdentifier("GWSharpenEffect_Masking").get());
    runInPlace(e, image, pre);
    ASSERT_TRUE(e.alternateImage());
    EXPECT_TRUE(samePixels(e.alternateImage(), image));
    // Naming another parameter drops the stored image at once, without a run; the run after it
    // must not bring the image back.
    e.keepAlternateImageForParameter(e.parameterWithIdentifier("GWSharpenEffect_Radius").get());
    EXPECT_FALSE(e.alternateImage());
    runInPlace(e, image, pre);
    EXPECT_FALSE(e.alternateImage());
}

}  // namespace

// The structure and details effects against their formulas in double precision over the same
// bases and masks (the guided filter, detail mask and edge mask have tests of their own).
TEST(StructureEffect, EqualsTheDoublePrecisionFormulaOverTheSameBaseAndMask) {
    const int64_t w = 300, h = 41;  // wider than one block of a row, not a multiple of eight
    auto image = noiseImage(w, h, 0.0f, 1.0f);
    // The slider values 85, 50, 30 and 40 as fractions. The gain becomes g = 1 + 6 x 0.35 = 3.1.
    const float ta = 0.85f, tl = 0.5f, sp = 0.3f, hp = 0.4f;
    const float g = 1.0f + 6.0f * (ta - 0.5f), l = 2.67f + 1.8999996f * tl;
    auto out = runWith<GWStructureEffect>(image, {{"GWStructureEffect_LStructureAmountGlobal", 85},
                                                  {"GWStructureEffect_LStructureR", 50},
                                                  {"GWStructureEffect_SmoothProt", 30},
                                                  {"GWStructureEffect_LStructureHP", 40}});
    grfx::AlignedImage base(w, h);
    guided_filter_argb_fast(image->data(), base.data(), w, h, l * 2.0f * 0.09f * 128.0f, 0.04f);
    std::vector<float> mask(size_t(w * h));
    RDFX_DetailsMaskARGBFFFF(image->data(), mask.data(), int(w), int(h), nullptr, float(w) / 1024.0f);
    // Only the largest error is kept, so a failure reports one number instead of one per channel.
    double worst = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        // Where the mask is 0 the effect keeps 0.7 of its strength; where it is 1, all of it.
        const double q = 1 + (mask[i] - 1.0) * sp;
        ASSERT_EQ(out->data()[4 * i], image->data()[4 * i]);
        for (size_t c = 1; c < 4; ++c) {
            const double x = image->data()[4 * i + c], b = base.data()[4 * i + c], d = x - b;
            // The gain under highlight protection falls as the base brightens: at b = 0 it is g =
            // 3.1, at b = 1 it is -2.1 x 1.12 + 3.1 = 0.748. The base can dip below 0, where the
            // square root would give NaN, hence the max.
            const double kk = (1.0 - g) * (1 + 0.3 * hp) * std::sqrt(std::max(b, 0.0)) + g;
            const double t = b + g * d + (kk * d - g * d) * hp;
            // The target t is clamped before it is mixed with the source; clamping after the mix
            // would give other values where q is below 1.
            worst = std::max(worst, std::fabs(out->data()[4 * i + c] - (x + (std::clamp(t, 0.0, 1.0) - x) * q)));
        }
    }
    EXPECT_LE(worst, 2e-6);
}

TEST(DetailsEffect, EqualsTheDoublePrecisionFormulaOverTheSameBaseAndEdges) {
    const int64_t w = 300, h = 41;
    auto image = noiseImage(w, h, 0.0f, 1.0f);
    // Amount 80 enters as 0.5 + 80 / 200 = 0.9, so g = 3.4, and amount 0 would give gain 1.
    // Masking is not set here; 1 - mk = 0.755 is the value the sharpen table lists for 35.
    const float g = 1.0f + 6.0f * (0.9f - 0.5f), hp = 0.2f, mk = 0.7f * 0.35f;
    auto out = runWith<GWDetailsEffect>(image, {{"GWDetailsEffect_Amount", 80}, {"GWDetailsEffect_HProtect", 20}});
    const size_t n = size_t(w * h);
    std::vector<float> y(n), base(n), edges(n);
    for (size_t i = 0; i < n; ++i) y[i] = float(luma(image->data() + 4 * i));
    guided_filter_gray_fast(y.data(), base.data(), w, h, float(w) / 1524.0f * 1.1f, 0.05f);
    RDFX_MakeEdgesMaskPlanarF(y.data(), edges.data(), w, h, 1.0f - mk);
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
        const double yv = y[i], b = base[i];
        // Worked on luma only. With y = 0.25, base 0.2 and edge 1, t = 0.2 + 0.05 x 3.4 = 0.37,
        // the ratio is 0.3701 / 0.2501 = 1.480, and protection 0.2 x sqrt(0.25) brings it down to
        // about 1.432. The 0.0001 keeps the ratio finite on black.
        const double t = yv + ((b + (yv - b) * g) - yv) * edges[i], y0 = std::max(yv, 0.0);
        double ratio = (std::max(t, 0.0) + 0.0001) / (y0 + 0.0001);
        ratio += (1 - ratio) * hp * std::sqrt(y0);
        ASSERT_EQ(out->data()[4 * i], image->data()[4 * i]);
        // One ratio multiplies all three colours, which keeps their proportions. Unlike in the
        // structure formula, nothing is clamped here.
        for (size_t c = 1; c < 4; ++c)
            worst = std::max(worst, std::fabs(out->data()[4 * i + c] - image->data()[4 * i + c] * ratio));
    }
    EXPECT_LE(worst, 2e-6);
}
