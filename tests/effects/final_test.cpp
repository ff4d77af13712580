// Final group: blend modes against the untouched source, opacity and the clamp.
#include "effects_test_support.h"

#include "effects/final/GWFinalGroup.h"
#include "engine/GWMask.h"
#include "image/GWCropDescription.h"
#include "platform/queue.h"

namespace fxtest {
namespace {

class FinalTest : public ::testing::Test {
protected:
    void SetUp() override {
        group = makeGroup("GWFinalGroup");
        effect = effectIn<GWFinalEffect>(group);
        source = makeImage(16, 8, [](int x, int y, float* p) {
            p[0] = 1.0f, p[1] = x / 15.0f, p[2] = y / 7.0f, p[3] = 0.25f + 0.5f * ((x + y) % 2);
        });
        processed = makeImage(16, 8, [](int x, int y, float* p) {
            p[0] = 1.2f, p[1] = 1.4f - x / 10.0f, p[2] = y / 5.0f - 0.1f, p[3] = 0.6f;
        });
        configure(preprocessor, processed, source);
    }
    GWGroupPtr group;
    std::shared_ptr<GWFinalEffect> effect;
    GWImagePtr source, processed;
    GWPreprocessor preprocessor;
};

TEST_F(FinalTest, DefaultsClampEveryChannelAndRefuseTheBypass) {
    EXPECT_FALSE(effect->bypassOnDefaultParametersForCamData(neutralCamData()));
    EXPECT_TRUE(group->needsProcessingForData(neutralCamData()));
    auto out = runInPlace(*effect, processed, preprocessor);
    for (size_t i = 0; i < floatCount(*out); ++i)
        ASSERT_NEAR(out->data()[i], std::clamp(processed->data()[i], 0.0f, 1.0f), 1e-6f) << i;
}

TEST_F(FinalTest, OpacityMixesTowardTheSourceWhileTheGroupIsOn) {
    setValue(group, "GWFinalEffect_amount", 0);
    auto out = runInPlace(*effect, processed, preprocessor);
    EXPECT_EQ(pixels(*out), pixels(*source));
    setValue(group, "GWFinalEffect_amount", 40);
    out = runInPlace(*effect, processed, preprocessor);
    for (size_t i = 0; i < floatCount(*out); ++i) {
        const float b = source->data()[i], s = processed->data()[i];
        ASSERT_NEAR(out->data()[i], std::clamp(b + (s - b) * 0.4f, 0.0f, 1.0f), 1e-6f);
    }
    // Switched off, the group still runs, at full opacity.
    group->setEnabled(false);
    EXPECT_TRUE(group->needsProcessingForData(neutralCamData()));
    out = runInPlace(*effect, processed, preprocessor);
    for (size_t i = 0; i < floatCount(*out); ++i)
        ASSERT_NEAR(out->data()[i], std::clamp(processed->data()[i], 0.0f, 1.0f), 1e-6f);
}

// Without a mask or blend mode every float, alpha too, is the opacity mix clamped, to the bit;
// 13 x 7 pixels leave floats past the last full lane block.
TEST_F(FinalTest, OpacityMixIsTheFormulaInEveryFloat) {
    auto odd = makeImage(13, 7, [](int x, int y, float* p) {
        p[0] = 1.1f - 0.05f * float(x), p[1] = 1.3f - x / 8.0f, p[2] = y / 5.0f - 0.2f, p[3] = 0.6f;
    });
    auto oddSource = makeImage(13, 7, [](int x, int y, float* p) {
        p[0] = 1.0f, p[1] = x / 12.0f, p[2] = y / 6.0f, p[3] = 0.25f + 0.5f * ((x + y) % 2);
    });
    GWPreprocessor pre;
    configure(pre, odd, oddSource);
    for (float amount : {40.0f, 73.0f, 100.0f}) {
        setValue(group, "GWFinalEffect_amount", amount);
        const float o = amount * 0.01f;
        auto out = runInPlace(*effect, odd, pre);
        for (size_t i = 0; i < floatCount(*out); ++i) {
            const float b = oddSource->data()[i], s = odd->data()[i];
            ASSERT_EQ(out->data()[i], std::clamp(b + (s - b) * o, 0.0f, 1.0f)) << amount << " " << i;
        }
    }
}

// The mask: left half full, right half a ramp by row (y * 30).
GWMaskPtr halfMask(int w, int h) {
    auto m = GWMask::initWithSize({double(w), double(h)});
    ValueData bytes(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[size_t(y) * w + x] = x < w / 2 ? 255 : uint8_t(y * 30);
    m->setUndoData(bytes, GWMaskBounds{0, 0, w, h});
    return m;
}

TEST_F(FinalTest, MaskMixesEachPixelByItsByte) {
    auto mask = halfMask(16, 8);
    preprocessor.setMask(mask);
    setValue(group, "GWFinalEffect_amount", 50);
    auto out = runInPlace(*effect, processed, preprocessor);
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 16; ++i) {
            // Row 0 of the image is row 0 of the mask; byte / 256 x opacity.
            const float t = float(mask->data()[a * 16 + i]) / 256.0f * 0.5f;
            for (int c = 0; c < 4; ++c) {
                const size_t k = (size_t(a) * 16 + i) * 4 + c;
                const float b = source->data()[k], s = processed->data()[k];
                ASSERT_NEAR(out->data()[k], std::clamp(b + (s - b) * t, 0.0f, 1.0f), 1e-6f) << i << "," << a;
            }
        }
    // A previewed gradient shows in the thumbnail's render only.
    mask->generateGradientAtRelativePoint({0.5, 0.5}, 0, 0.01, 1);
    auto plain = runInPlace(*effect, processed, preprocessor);
    EXPECT_EQ(pixels(*plain), pixels(*out));
    auto preview = runInPlace(*effect, processed, preprocessor, source);
    EXPECT_NE(pixels(*preview), pixels(*out));
    mask->discardGradient();
    preprocessor.setMask(nullptr);
    mainQueue().drain();
}

TEST_F(FinalTest, MaskFollowsTheCropDescription) {
    // The right half of a 16 x 8 photo, cropped to 8 x 8, reads mask columns 8..15.
    auto mask = halfMask(16, 8);
    auto crop = GWCropDescription::descriptionForImageSize({16, 8});
    crop->setCropRect(Rect{8, 0, 8, 8});
    auto half = makeImage(8, 8, [](int, int, float* p) { p[0] = 1, p[1] = p[2] = p[3] = 0; });
    auto full = makeImage(8, 8, [](int, int, float* p) { p[0] = p[1] = p[2] = p[3] = 1; });
    GWPreprocessor cropped;
    configure(cropped, full, half);
    cropped.setCropDescription(crop);
    cropped.setMask(mask);
    auto out = runInPlace(*effect, full, cropped);
    // Sampled on mask pixels, the 8-bit bilinear weight of the corner is (255 x 255) >> 8 = 254;
    // the last column and row lie in the last 2 x 2 cell with fx (fy) = 255: weight 255 (the
    // corner pixel: (30 x 7 x 254 + 30 x 6 + 30 x 7) >> 8, the same 209).
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 8; ++i) {
            const int weight = i == 7 || a == 7 ? 255 : 254;
            ASSERT_NEAR(out->data()[(size_t(a) * 8 + i) * 4 + 1], float((a * 30 * weight) >> 8) / 256.0f, 1e-6f)
                << i << "," << a;
        }
    mainQueue().drain();
}

TEST_F(FinalTest, BlendModesOnIdenticalImages) {
    GWPreprocessor same;
    configure(same, source, source);
    auto run = [&](int mode) {
        effect->setBlendMode(mode);
        return runInPlace(*effect, source, same);
    };
    auto squares = run(4), zero = run(14), screen = run(5), screenAgain = run(15), none = run(25);
    for (size_t i = 0; i < floatCount(*source); ++i) {
        const float v = source->data()[i];
        const bool alpha = i % 4 == 0;
        ASSERT_NEAR(squares->data()[i], alpha ? v : v * v, 1e-6f);
        ASSERT_NEAR(zero->data()[i], alpha ? v : 0.0f, 1e-6f);
        ASSERT_EQ(screen->data()[i], screenAgain->data()[i]);
        ASSERT_NEAR(none->data()[i], v, 1e-6f);
    }
}

TEST_F(FinalTest, SingleChannelFormulasByHand) {
    struct Case {
        int mode;
        float b, s, expected;
    };
    const Case cases[] = {
        {1, 0.25f, 0.25f, 0.5f * 0.0625f + 0.125f},      // soft light, dark: (1 - 2s) b^2 + 2 b s
        {1, 0.25f, 0.75f, 2 * 0.25f * 0.25f + 0.5f * 0.5f},  // light: 2 b (1 - s) + (2 s - 1) sqrt(b)
        {2, 0.5f, 0.25f, 0.25f},   {2, 0.5f, 0.75f, 0.75f},     {3, 0.75f, 0.5f, 0.75f},
        {8, 0.3f, 1.0f, 1.0f},     {8, 0.3f, 0.5f, 0.6f},       {9, 0.3f, 0.0f, 0.0f},
        {9, 0.8f, 0.5f, 0.6f},     {10, 0.7f, 0.6f, 1.0f},      {11, 0.7f, 0.2f, 0.0f},
        {12, 0.7f, 0.2f, 0.2f},    {13, 0.7f, 0.2f, 0.7f},      {16, 0.5f, 0.5f, 0.5f},
        {16, 0.5f, 1.0f, 1.0f},    {17, 0.5f, 0.25f, 0.0f},     {17, 0.5f, 0.75f, 1.0f},
        {18, 0.5f, 0.1f, 0.2f},    {18, 0.5f, 0.9f, 0.8f},      {19, 0.8f, 0.0f, 0.0f},
        {19, 0.8f, 0.25f, 0.6f},   {19, 0.3f, 1.0f, 1.0f},      {19, 0.3f, 0.75f, 0.6f},
        {20, 0.3f, 0.75f, 1.0f},   {20, 0.1f, 0.75f, 0.0f},     {20, 0.8f, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(GWFinalEffect::blendChannel(c.mode, c.b, c.s), c.expected, 1e-6f) << "mode " << c.mode;
}

TEST_F(FinalTest, LumaAndColourModesSwapLumaAndChroma) {
    GWPreprocessor pre;
    auto grey = makeFlat(4, 4, 1, 0.5f, 0.5f, 0.5f);
    auto red = makeFlat(4, 4, 1, 0.6f, 0.2f, 0.2f);
    configure(pre, red, grey);
    effect->setBlendMode(6);  // luma of the processed red, chroma of the grey source: grey
    auto out = runInPlace(*effect, red, pre);
    const float Y = 0.299f * 0.6f + 0.587f * 0.2f + 0.114f * 0.2f;
    for (int c = 1; c < 4; ++c) EXPECT_NEAR(out->data()[c], Y, 1e-5f);
    effect->setBlendMode(7);  // luma of the grey source with the red's chroma
    out = runInPlace(*effect, red, pre);
    EXPECT_NEAR(0.299f * out->data()[1] + 0.587f * out->data()[2] + 0.114f * out->data()[3], 0.5f, 1e-3f);
    EXPECT_GT(out->data()[1], out->data()[2]);
}

TEST_F(FinalTest, TheLayerHandsItsBlendModeDown) {
    GWRegisterEnhancementGroupsI();
    auto layer = GWLayer::initWithGroups({makeGroup("GWFinalGroup")});
    layer->setBlendMode(4);
    EXPECT_EQ(effectIn<GWFinalEffect>(layer->groups().front())->blendMode(), 4);
    EXPECT_EQ(layer->opacity(), 100.0f);
}

}  // namespace
}  // namespace fxtest
