// Tone group: the documented slider mappings at their ends and the per-pixel rules.
#include "effects_test_support.h"

#include "effects/tone/GWToneGroup.h"
#include "image/faces/GWFace.h"
#include "kernels/exposure.h"
#include "kernels/tone_operators.h"

namespace fxtest {
namespace {

// One row of the mapping table. The mappings are plain function pointers that take the raw slider
// value, so no effect has to be created.
struct Mapping {
    const char* what;
    float (*map)(float);
    float value, expected;
};

TEST(ToneMappings, DocumentedValuesAtTheEndsAndTheMiddle) {
    const Mapping cases[] = {
        {"exposure gain", GWExposureEffect::gain, -100, 0.65f},
        {"exposure gain", GWExposureEffect::gain, 0, 1.0f},
        {"exposure gain", GWExposureEffect::gain, 100, 1.5f},
        {"contrast k", GWContrastEffect::factor, -100, 0.6f},
        {"contrast k", GWContrastEffect::factor, 0, 1.0f},
        {"contrast k", GWContrastEffect::factor, 100, 1.6f},
        {"smart tone", GWSmartToneEffect::amount, -100, -0.85f},
        {"smart tone", GWSmartToneEffect::amount, 0, 0.0f},
        {"smart tone", GWSmartToneEffect::amount, 0.5f, 0.079625f},
        {"smart tone", GWSmartToneEffect::amount, -5, 0.02875f},
        {"smart tone", GWSmartToneEffect::amount, 100, 1.0f},
        {"smart contrast", GWSoftContrastEffect::contrastAmount, -100, -1.4f},
        {"smart contrast", GWSoftContrastEffect::contrastAmount, 0, 0.0f},
        {"smart contrast", GWSoftContrastEffect::contrastAmount, 50, 0.7f},
        {"smart contrast", GWSoftContrastEffect::contrastAmount, 100, 1.4f},
        {"face protect", GWSoftContrastEffect::faceProtect, 100, 1.0f},
        {"tonal highlights", GWTonalMapEffect::highlights, -100, 1.0f},
        {"tonal highlights", GWTonalMapEffect::highlights, 0, 0.0f},
        {"tonal highlights", GWTonalMapEffect::highlights, 100, -1.0f},
        {"tonal shadows", GWTonalMapEffect::shadows, -100, -1.0f},
        {"tonal shadows", GWTonalMapEffect::shadows, 100, 1.0f},
        {"tonal contrast", GWTonalMapEffect::contrast, 0, 0.0f},
        {"tonal contrast", GWTonalMapEffect::contrast, 50, 1.0f},
        {"tonal contrast", GWTonalMapEffect::contrast, 100, 5.0f},
        {"highlights rec", GWHighlightsRecEffect::gain, 0, 1.0f},
        {"highlights rec", GWHighlightsRecEffect::gain, 50, 1.0f},
        {"highlights rec", GWHighlightsRecEffect::gain, 100, 1.25f},
    };
    // The message names the mapping and the slider value, because all rows fail on this same line.
    for (const auto& c : cases) EXPECT_NEAR(c.map(c.value), c.expected, 1e-5f) << c.what << " at " << c.value;
    // Exactly 0 at 0 where the straight piece would not give it.
    EXPECT_EQ(GWSmartToneEffect::amount(0), 0.0f);
    // An exact comparison: the tolerance used in the loop would also accept a tiny leftover
    // amount.
    EXPECT_EQ(GWTonalMapEffect::highlights(0), 0.0f);
}

// Googletest builds a new fixture for each test, so sliders set in one test do not reach the next.
// The preprocessor is configured for the shared image and without faces; tests that need faces
// make their own.
class ToneGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        group = makeGroup("GWToneGroup");
        // A ramp that covers dark to bright in one picture: the first colour runs from 0 to 1
        // across, the second from 0 to 1 down, and the third reaches 0.5 in the last corner, where
        // x + y = 63 + 47 = 110. Alpha is 1 throughout.
        image = makeImage(64, 48, [](int x, int y, float* p) {
            p[0] = 1.0f, p[1] = x / 63.0f, p[2] = y / 47.0f, p[3] = 0.5f * (x + y) / 110.0f;
        });
        configure(preprocessor, image);
    }
    GWGroupPtr group;
    GWImagePtr image;
    GWPreprocessor preprocessor;
};

TEST_F(ToneGroupTest, DefaultsSkipEveryEffect) {
    EXPECT_FALSE(group->needsProcessingForData(neutralCamData()));
    for (auto& e : group->effects()) EXPECT_FALSE(e->hasChangedValues()) << e->className();
    // 50 is a changed value although its gain is still 1, so the group asks for processing even
    // though the pixels will stay the same.
    setValue(group, "GWHighlightsRecEffect_HighlightsRec", 50);
    EXPECT_TRUE(group->needsProcessingForData(neutralCamData()));
}

TEST_F(ToneGroupTest, ExposureAppliesTheCurveAndKeepsTheExcessOverOne) {
    setValue(group, "GWExposureEffect_Exposure", 100);
    // Alpha is 0.3, so a curve applied to it by mistake would show. The first colour lies above 1,
    // the second steps through 0, 0.25 and 0.5.
    auto bright = makeImage(3, 1, [](int x, int, float* p) { p[0] = 0.3f, p[1] = 1.3f, p[2] = 0.25f * x, p[3] = 0.9f; });
    auto out = runInPlace(*effectIn<GWExposureEffect>(group), bright, preprocessor);
    for (int x = 0; x < 3; ++x) {
        const float* s = bright->data() + x * 4;
        const float* o = out->data() + x * 4;
        EXPECT_EQ(o[0], 0.3f);
        // Slider 100 maps to gain 1.5. The effect is expected to give exactly what the kernel
        // function gives, hence no tolerance.
        for (int c = 1; c < 4; ++c) EXPECT_EQ(o[c], apply_exposure(s[c], 1.5f, 0.9f, 0.5f));
    }
    // 1.3 is 0.3 above the curve's value at 1.
    EXPECT_NEAR(out->data()[1], 0.3f + apply_exposure(1.0f, 1.5f, 0.9f, 0.5f), 1e-6f);
}

TEST_F(ToneGroupTest, ContrastClampsEveryChannelAndKeepsACopy) {
    setValue(group, "GWContrastEffect_contrast", 100);
    // Values outside 0..1 on purpose, alpha included: 1.7 must come back as 1 and -0.2 as 0.
    auto odd = makeImage(2, 1, [](int x, int, float* p) { p[0] = 1.7f, p[1] = x ? 0.9f : 0.3f, p[2] = 0.5f, p[3] = -0.2f; });
    GWPreprocessor pre;
    configure(pre, odd);
    auto out = runInPlace(*effectIn<GWContrastEffect>(group), odd, pre);
    // The factor 1.6 turns about the middle: 0.3 becomes 0.18, 0.9 would become 1.14 and is cut to
    // 1, and 0.5 stays where it is.
    const float expected[2][4] = {{1.0f, (0.3f - 0.5f) * 1.6f + 0.5f, 0.5f, 0.0f}, {1.0f, 1.0f, 0.5f, 0.0f}};
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(out->data()[x * 4 + c], expected[x][c], 1e-6f);
    // The contrast result is kept for the white balance, which may run in a later render.
    auto kept = pre.cachedImageForKey("GWRawPreprocessedPixels", false);
    // Fatal on failure, because the next line dereferences the pointer.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(pixels(*kept), pixels(*out));
    // With the group switched off the pixels pass unchanged.
    group->setEnabled(false);
    // The slider is still at 100, so it is the group's switch alone that lets the pixels through.
    EXPECT_EQ(pixels(*runInPlace(*effectIn<GWContrastEffect>(group), odd, pre)), pixels(*odd));
}

TEST_F(ToneGroupTest, SmartToneOnAFlatImageFollowsTheGainByHand) {
    // A flat image's base equals its brightest channel: B = 0.25, a = 1, q = 0.35, and the
    // gain is 0.25 ^ (0.65 x (0.25 - 1)) = 0.25 ^ -0.4875 = 1.96566.
    auto flat = makeFlat(40, 30, 1.0f, 0.25f, 0.2f, 0.1f);
    setValue(group, "GWSmartToneEffect_SmartTone", 100);
    auto out = runInPlace(*effectIn<GWSmartToneEffect>(group), flat, preprocessor);
    // The gain is worked out from the brightest channel, then multiplies every colour alike: 0.25
    // becomes 0.4914 and 0.1 becomes 0.1966, so the colour proportions stay.
    const float gain = 1.96566f;
    for (size_t i = 0; i < 40 * 30; ++i) {
        EXPECT_NEAR(out->data()[i * 4 + 1], 0.25f * gain, 2e-4f);
        EXPECT_NEAR(out->data()[i * 4 + 3], 0.1f * gain, 2e-4f);
        EXPECT_EQ(out->data()[i * 4], 1.0f);
    }
}

TEST_F(ToneGroupTest, SmartToneBrightensAndItsMirrorDarkens) {
    // The same effect object serves both runs; the second starts again from the untouched image,
    // not from the brightened result.
    auto effect = effectIn<GWSmartToneEffect>(group);
    setValue(group, "GWSmartToneEffect_SmartTone", 60);
    auto up = runInPlace(*effect, image, preprocessor);
    setValue(group, "GWSmartToneEffect_SmartTone", -100);
    auto down = runInPlace(*effect, image, preprocessor);
    size_t brighter = 0, darker = 0;
    for (size_t i = 0; i < floatCount(*image); ++i) {
        if (i % 4 == 0) continue;
        // No colour may move the wrong way, with a small allowance for rounding. The counters
        // below add up only the clear changes, above 0.001.
        EXPECT_GE(up->data()[i], image->data()[i] - 1e-6f);
        EXPECT_LE(down->data()[i], image->data()[i] + 1e-6f);
        brighter += up->data()[i] > image->data()[i] + 1e-3f;
        darker += down->data()[i] < image->data()[i] - 1e-3f;
    }
    // Alpha is in floatCount but is never counted, so the bar is higher than half: 6144 of the
    // 9216 colour values, or two thirds.
    EXPECT_GT(brighter, floatCount(*image) / 2);
    EXPECT_GT(darker, floatCount(*image) / 2);
}

TEST_F(ToneGroupTest, SmartToneRejectsNonFiniteInputLikeTheKernels) {
    auto broken = makeFlat(8, 8, 1.0f, 0.5f, 0.5f, 0.5f);
    // Float 2 of pixel 10, a single colour value. One NaN among the 64 pixels is enough to make
    // the run throw.
    broken->data()[4 * 10 + 2] = std::nanf("");
    setValue(group, "GWSmartToneEffect_SmartTone", 50);
    EXPECT_THROW(runInPlace(*effectIn<GWSmartToneEffect>(group), broken, preprocessor), PreconditionError);
}

TEST_F(ToneGroupTest, SmartToneIsTheKernelAtTheMappedAmount) {
    // The kernel is checked against the double-precision formula; the effect, separate or in
    // place, gives its result and keeps the input's alpha.
    auto effect = effectIn<GWSmartToneEffect>(group);
    // One value for each direction: 70 maps to 0.7225 and -40 to -0.295.
    for (float value : {70.0f, -40.0f}) {
        setValue(group, "GWSmartToneEffect_SmartTone", value);
        auto out = runInPlace(*effect, image, preprocessor);
        // Filled with 7, far outside the picture's range, so a colour the kernel failed to write
        // could not pass for a result.
        std::vector<float> want(floatCount(*image), 7.0f);
        RDFX_SmartTone(image->data(), want.data(), 64, 48, GWSmartToneEffect::amount(value), 1.0f);
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(out->data()[i], i % 4 ? want[i] : image->data()[i], 1e-6f) << value << " " << i;
    }
}

TEST_F(ToneGroupTest, SoftContrastOneScalesOnlyPositiveAmounts) {
    auto effect = effectIn<GWSoftContrast1Effect>(group);
    const int W = 64, H = 48;
    for (float v : {-60.0f, 60.0f}) {
        setValue(group, "GWSoftContrast1Effect_SmartContrast1", v);
        // 60 maps to 0.84 and -60 to -0.84. Only the positive one is then scaled by an estimate
        // taken from the untouched image, and the factor never falls below 0.25, so at least 0.21
        // remains. The negative amount goes to the kernel as it is.
        float c = GWSoftContrastEffect::contrastAmount(v);
        if (c >= 0) c *= std::max(RDFX_SmartContrastPositiveEstimate(image->data(), W, H, c, 1.0f), 0.25f);
        auto expected = image->copy();
        // The kernel reads and writes the same buffer here, which is how the effect is run as
        // well.
        RDFX_SmartContrast(expected->data(), expected->data(), W, H, c, 1.0f);
        EXPECT_EQ(pixels(*runInPlace(*effect, image, preprocessor)), pixels(*expected)) << v;
    }
}

// A face of radius r about (cx, cy) in image pixels: the jaw on the lower half circle,
// the other landmarks inside it.
GWFacePtr syntheticFace(int cx, int cy, int r) {
    dlib_face_t record{};
    for (int i = 0; i < 68; ++i) {
        // Points 0 to 16 go from the left end (cx - r, cy) through the chin (cx, cy + r) at point
        // 8 to the right end, as y grows downwards. The other 51 points go once round a circle of
        // half the radius, in steps of 2 pi / 51.
        const double angle = i <= 16 ? M_PI * i / 16.0 : 2.0 * M_PI * i / 51.0;
        const double radius = i <= 16 ? r : r * 0.5;
        record.points[i] = {int(cx - radius * std::cos(angle)), int(cy + radius * std::sin(angle))};
    }
    // The box corners, top left and bottom right, just enclose the full circle.
    record.face[0] = {cx - r, cy - r};
    record.face[1] = {cx + r, cy + r};
    return std::make_shared<GWFace>(record);
}

TEST_F(ToneGroupTest, SoftContrastBringsFacesBackAsFarAsFaceProtectSays) {
    auto effect = effectIn<GWSoftContrastEffect>(group);
    setValue(group, "GWSoftContrastEffect_SmartContrast", 80);
    // Here the mapped amount, 1.12 for 80, goes to the kernel without the estimate that scales
    // GWSoftContrast1Effect.
    const float c = GWSoftContrastEffect::contrastAmount(80);
    auto contrasted = image->copy();
    RDFX_SmartContrast(image->data(), contrasted->data(), 64, 48, c, 1.0f);
    // No faces: FaceProtect has nothing to act on.
    EXPECT_EQ(pixels(*runInPlace(*effect, image, preprocessor)), pixels(*contrasted));

    // A second preprocessor, because the fixture's has no faces. The circle of radius 14 sits in
    // the middle of the image and leaves the corners free.
    GWPreprocessor withFace;
    configure(withFace, image, nullptr, {syntheticFace(32, 24, 14)});
    std::vector<float> mask(64 * 48, 0.0f);
    withFace.faces()[0]->getFaceMaskF(mask.data(), withFace.cropRect(), withFace.originalSize(), Size{64, 48}, 1, 1);
    // The mask must reach full weight in the face and be 0 in the corner. With an empty mask the
    // loop below would pass without any protection having been tested.
    ASSERT_GT(*std::max_element(mask.begin(), mask.end()), 0.99f);
    ASSERT_EQ(mask[0], 0.0f);
    for (float protect : {100.0f, 50.0f}) {
        setValue(group, "GWSoftContrastEffect_FaceProtect", protect);
        auto out = runInPlace(*effect, image, withFace);
        for (size_t i = 0; i < 64 * 48; ++i)
            for (size_t k = 1; k < 4; ++k) {
                // Where the mask is 1, protect 100 brings back the source pixel and 50 stops
                // halfway between contrast and source. Where the mask is 0 the contrast result
                // stays.
                const float s = contrasted->data()[i * 4 + k], b = image->data()[i * 4 + k];
                ASSERT_NEAR(out->data()[i * 4 + k], s + (b - s) * mask[i] * protect / 100, 1e-6f) << i;
            }
    }
}

TEST_F(ToneGroupTest, HighlightsRecoveryWeighsTheCurveBySquaredLuma) {
    auto effect = effectIn<GWHighlightsRecEffect>(group);
    setValue(group, "GWHighlightsRecEffect_HighlightsRec", 50);
    EXPECT_TRUE(effect->hasChangedValues());
    // Gain 1 leaves the curve without effect, so the pixels are exactly equal even though the
    // effect counts as changed.
    EXPECT_EQ(pixels(*runInPlace(*effect, image, preprocessor)), pixels(*image));
    setValue(group, "GWHighlightsRecEffect_HighlightsRec", 100);
    auto twoTones = makeImage(2, 1, [](int x, int, float* p) { p[0] = 1, p[1] = p[2] = p[3] = x ? 0.8f : 0.0f; });
    auto out = runInPlace(*effect, twoTones, preprocessor);
    EXPECT_EQ(out->data()[1], 0.0f);  // Y = 0: no weight
    // The pixel is gray, so its luma is 0.8 and the weight is 0.64: the result goes 64 percent of
    // the way from the source to the curve at gain 1.25.
    const float w = 0.8f * 0.8f;
    EXPECT_NEAR(out->data()[5], 0.8f + (apply_exposure(0.8f, 1.25f, 0.9f, 0.5f) - 0.8f) * w, 1e-6f);
    EXPECT_GT(out->data()[5], 0.8f);
}

TEST_F(ToneGroupTest, TonalMapInPlaceIsTheKernelOnASeparateOutput) {
    setValue(group, "GWTonalMapEffect_Highlights", -40);
    setValue(group, "GWTonalMapEffect_Shadows", 30);
    setValue(group, "GWTonalMapEffect_Contrast", 75);
    // The reference run writes to a buffer of its own, so it never reads a pixel it has already
    // changed; the in-place run must match it exactly.
    auto expected = image->copy();
    RDFX_TonalMap(image->data(), expected->data(), 64, 48, GWTonalMapEffect::highlights(-40),
                  GWTonalMapEffect::shadows(30), GWTonalMapEffect::contrast(75), 1.0f);
    // Highlights change sign on the way, -40 becoming 0.4, while shadows keep theirs. Contrast 75
    // lies halfway between 1 at 50 and 5 at 100, hence 3.
    EXPECT_NEAR(GWTonalMapEffect::highlights(-40), 0.4f, 1e-6f);
    EXPECT_NEAR(GWTonalMapEffect::shadows(30), 0.3f, 1e-6f);
    EXPECT_NEAR(GWTonalMapEffect::contrast(75), 3.0f, 1e-6f);
    auto out = runInPlace(*effectIn<GWTonalMapEffect>(group), image, preprocessor);
    EXPECT_EQ(pixels(*out), pixels(*expected));
    // The estimate counts one unit per pixel, 3072 here, not one per float.
    EXPECT_EQ(effectIn<GWTonalMapEffect>(group)->estimatedWorkImage(image, preprocessor), 64 * 48);
}

TEST(ToneFunctions, Smoothstep) {
    EXPECT_EQ(smoothstep(0.2f, 0.6f, 0.0f), 0.0f);
    EXPECT_EQ(smoothstep(0.2f, 0.6f, 1.0f), 1.0f);
    // With t as the position between the two edges, the result is t x t x (3 - 2t): t = 0.5 gives
    // 0.5, and t = 0.25 gives 0.0625 x 2.5 = 0.15625. Outside the edges it stays at 0 or 1.
    EXPECT_NEAR(smoothstep(0.2f, 0.6f, 0.4f), 0.5f, 1e-6f);
    EXPECT_NEAR(smoothstep(0.0f, 1.0f, 0.25f), 0.15625f, 1e-6f);
}

}  // namespace
}  // namespace fxtest
