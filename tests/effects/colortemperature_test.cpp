// Colour temperature group: half of the kernel's correction, from the thumbnail's colours.
#include "effects_test_support.h"

#include "effects/colortemperature/GWColorTemperatureGroup.h"
#include "kernels/ColorTemperatureCorrection.h"

namespace fxtest {
namespace {

GWImagePtr tinted(float r, float g, float b) {
    return makeImage(48, 32, [=](int x, int y, float* p) {
        const float shade = 0.6f + 0.4f * ((x + y) % 5) / 4.0f;
        p[0] = 0.75f, p[1] = r * shade, p[2] = g * shade, p[3] = b * shade;
    });
}

class ColorTemperatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        group = makeGroup("GWColorTemperatureGroup");
        effect = effectIn<GWColorTemperatureEffect>(group);
    }
    GWGroupPtr group;
    std::shared_ptr<GWColorTemperatureEffect> effect;
    GWPreprocessor preprocessor;
};

TEST_F(ColorTemperatureTest, RunsOnEveryRenderWithoutParameters) {
    EXPECT_TRUE(effect->parameters().empty());
    EXPECT_TRUE(effect->hasChangedValues());
    EXPECT_TRUE(group->needsProcessingForData(neutralCamData()));
    group->setEnabled(false);
    EXPECT_FALSE(group->needsProcessingForData(neutralCamData()));
}

TEST_F(ColorTemperatureTest, BlueCastIsCorrectedHalfWayAndAlphaKept) {
    auto image = tinted(0.35f, 0.45f, 0.9f);
    configure(preprocessor, image);
    auto corrected = image->copy();
    CTcorrectionApply(corrected->data(), 48 * 32, image->data(), 48 * 32);
    auto out = runInPlace(*effect, image, preprocessor, image->copy());
    bool changed = false;
    for (size_t i = 0; i < floatCount(*image); ++i) {
        const float expected = i % 4 == 0 ? 0.75f : image->data()[i] + (corrected->data()[i] - image->data()[i]) * 0.5f;
        ASSERT_EQ(out->data()[i], expected) << i;  // one pass, the same arithmetic
        changed = changed || std::fabs(out->data()[i] - image->data()[i]) > 1e-3f;
    }
    EXPECT_TRUE(changed);
}

TEST_F(ColorTemperatureTest, NeutralOrUnknownLightLeavesTheImageUnchanged) {
    auto neutral = tinted(0.5f, 0.5f, 0.5f);
    auto blue = tinted(0.35f, 0.45f, 0.9f);
    configure(preprocessor, neutral);
    // Estimated inside 5000-9000 K: bit for bit the input.
    EXPECT_EQ(pixels(*runInPlace(*effect, neutral, preprocessor, neutral->copy())), pixels(*neutral));
    // The statistics come from the thumbnail, not from the image.
    EXPECT_EQ(pixels(*runInPlace(*effect, blue, preprocessor, neutral->copy())), pixels(*blue));
    // No thumbnail and no raw pixels: nothing to estimate from.
    EXPECT_EQ(pixels(*runInPlace(*effect, blue, preprocessor, nullptr)), pixels(*blue));
}

TEST_F(ColorTemperatureTest, SeparateOutputLeavesTheInputUntouched) {
    auto blue = tinted(0.35f, 0.45f, 0.9f);
    const auto before = pixels(*blue);
    auto out = blue->copy();
    effect->processImage(blue, out, blue->copy(), preprocessor);
    EXPECT_EQ(pixels(*blue), before);
    EXPECT_EQ(pixels(*out), pixels(*runInPlace(*effect, blue, preprocessor, blue->copy())));
}

}  // namespace
}  // namespace fxtest

namespace fxtest {
namespace {

TEST(ColorTemperatureRaw, RealCR2StartsFromItsRawPixelsOnAWorkCopy) {
    const char* path = "/usr/share/doc/rawtran/IMG_5952.CR2";
    auto original = GWImage::halfSizeImageWithPath(path);
    ASSERT_NE(original, nullptr) << path;
    ASSERT_NE(original->rawPixels, nullptr);
    const size_t n = floatCount(*original);
    const size_t samples = n / 4 * gw::kRawSamplesPerPixel;
    const std::vector<uint16_t> rawBefore(original->rawPixels.get(), original->rawPixels.get() + samples);
    auto group = makeGroup("GWColorTemperatureGroup");
    auto effect = effectIn<GWColorTemperatureEffect>(group);
    GWPreprocessor pre;
    configure(pre, original);
    // A garbage thumbnail: RAW photos are analysed on their own pixels.
    auto first = runInPlace(*effect, original, pre, makeFlat(8, 8, 1, 0.1f, 0.9f, 0.1f));
    auto second = runInPlace(*effect, original, pre, nullptr);
    EXPECT_EQ(first->rawPixels, nullptr);
    EXPECT_EQ(pixels(*first), pixels(*second));
    // The shared original keeps its raw pixels for the next render.
    ASSERT_NE(original->rawPixels, nullptr);
    EXPECT_TRUE(std::equal(rawBefore.begin(), rawBefore.end(), original->rawPixels.get()));
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(first->data()[i])) << i;
        if (i % 4) sum += first->data()[i];
    }
    EXPECT_GT(sum / (n * 3 / 4), 0.02);
}

// A decode whose light lies inside the band: repeating the decoder's steps on the
// uncorrected samples gives the decoded pixels again, so the effect keeps them as they are;
// the image's flag alone decides, and the full path (flag cleared) must agree bit for bit.
TEST(ColorTemperatureRaw, AnUncorrectedDecodeEqualsTheFullPathAndKeepsTheDecodedPixels) {
    const char* path = "/usr/share/doc/rawtran/IMG_5952.CR2";
    auto original = GWImage::halfSizeImageWithPath(path);
    ASSERT_NE(original, nullptr) << path;
    ASSERT_NE(original->rawPixels, nullptr);
    ASSERT_TRUE(original->pixelsAreRawDecode);
    const size_t count = floatCount(*original) / 4;
    std::vector<float> widened(count * 4);
    gw::widenRawSamples(original->rawPixels.get(), widened.data(), count);
    ASSERT_FALSE(CTcorrectionEstimate(widened.data(), int(count)).correct) << "the case needs a photo inside the band";
    auto group = makeGroup("GWColorTemperatureGroup");
    auto effect = effectIn<GWColorTemperatureEffect>(group);
    GWPreprocessor pre;
    configure(pre, original);
    auto kept = runInPlace(*effect, original, pre, nullptr);
    auto work = original->copy();
    ASSERT_TRUE(work->pixelsAreRawDecode);
    work->pixelsAreRawDecode = false;
    effect->processImage(work, work, nullptr, pre);
    EXPECT_EQ(kept->rawPixels, nullptr);
    EXPECT_FALSE(kept->pixelsAreRawDecode);
    EXPECT_EQ(pixels(*kept), pixels(*work));
    EXPECT_EQ(pixels(*kept), pixels(*original));
    // A region copy's pixels are not its samples' decode: it takes the full path.
    auto region = original->GWImageFromRect(gw::Rect{{8, 8}, {64, 48}}, gw::Size{64, 48}, false);
    ASSERT_TRUE(region && region->rawPixels);
    EXPECT_FALSE(region->pixelsAreRawDecode);
}

}  // namespace
}  // namespace fxtest
