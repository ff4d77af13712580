// Colour temperature group: half of the kernel's correction, from the thumbnail's colours.
#include "effects_test_support.h"

#include "effects/colortemperature/GWColorTemperatureGroup.h"
#include "kernels/ColorTemperatureCorrection.h"
#include "kernels/color_temperature_reference.h"
#include "kernels/colorspace.h"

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

namespace fxtest {
namespace {

const std::string kSkimageData = "/usr/lib/python3/dist-packages/skimage/data/";

// The thumbnail the engine hands the effect: the photo within 500 x 500.
GWImagePtr engineThumbnail(const GWImage& image) { return image.clampedGWImageConstrainedToSize(gw::Size{500, 500}); }

// Image-mean CIELAB a* and b* of working-space pixels (ProPhoto primaries, D50 white).
std::array<double, 2> meanAB(const GWImage& image) {
    const auto& M = ColorMatrix(ColorMatrixId::ProPhotoToXyz);
    const double white[3] = {M[0][0] + M[0][1] + M[0][2], M[1][0] + M[1][1] + M[1][2], M[2][0] + M[2][1] + M[2][2]};
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const size_t n = size_t(image.imageWidth()) * size_t(image.imageHeight());
    double a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        const float* p = image.data() + 4 * i;
        double v[3] = {ctref::decode(std::clamp(p[1], 0.0f, 1.0f)), ctref::decode(std::clamp(p[2], 0.0f, 1.0f)),
                       ctref::decode(std::clamp(p[3], 0.0f, 1.0f))};
        ctref::mul(M, v);
        const double fx = f(v[0] / white[0]), fy = f(v[1] / white[1]), fz = f(v[2] / white[2]);
        a += 500 * (fx - fy);
        b += 200 * (fy - fz);
    }
    return {a / double(n), b / double(n)};
}

// Three real photos the white balance corrects (warm still life, tabby cat, the red fundus of
// an eye): the estimate from the engine's thumbnail and the half-way correction of the whole
// photo against the double-precision formulas.
TEST(ColorTemperaturePhotos, EstimateAndCorrectionFollowTheDoubleFormulas) {
    auto group = makeGroup("GWColorTemperatureGroup");
    auto effect = effectIn<GWColorTemperatureEffect>(group);
    bool bounded = false;
    for (const char* name : {"coffee.png", "chelsea.png", "retina.jpg"}) {
        auto photo = GWImage::imageWithPath(kSkimageData + name);
        ASSERT_NE(photo, nullptr) << name;
        auto thumbnail = engineThumbnail(*photo);
        ASSERT_NE(thumbnail, nullptr) << name;
        const size_t sampleCount = size_t(thumbnail->imageWidth()) * size_t(thumbnail->imageHeight());
        const CTcorrectionGains got = CTcorrectionEstimate(thumbnail->data(), int(sampleCount));
        const CTcorrectionGains want = ctref::estimateInDouble(thumbnail->data(), sampleCount);
        ASSERT_TRUE(want.correct) << name << " is a photo the white balance corrects";
        EXPECT_EQ(got.correct, want.correct) << name;
        EXPECT_NEAR(got.temperature, want.temperature, 0.2) << name;
        EXPECT_NEAR(got.tint, want.tint, 1e-5) << name;
        EXPECT_NEAR(got.share, want.share, 1e-4) << name;
        for (auto [g, w] : {std::pair{got.L, want.L}, {got.M, want.M}, {got.S, want.S}})
            EXPECT_NEAR(g, w, 1e-4 * w) << name;
        bounded = bounded || want.share < 1.0;

        GWPreprocessor pre;
        configure(pre, photo);
        auto out = runInPlace(*effect, photo, pre, thumbnail);
        const size_t n = size_t(photo->imageWidth()) * size_t(photo->imageHeight());
        for (size_t i = 0; i < n; i += 7) {
            const float* in = photo->data() + 4 * i;
            const float* o = out->data() + 4 * i;
            double full[3];
            ctref::correctInDouble(want, in, full);
            ASSERT_EQ(o[0], in[0]) << name << " alpha at " << i;
            // Within 1e-5 of the formulas relative to the largest channel, as the kernel promises.
            const double scale = std::max({std::fabs(full[0]), std::fabs(full[1]), std::fabs(full[2]),
                                           double(std::fabs(in[1])), double(std::fabs(in[2])), double(std::fabs(in[3]))});
            for (int k = 0; k < 3; ++k) {
                const double half = in[1 + k] + (full[k] - in[1 + k]) * 0.5;
                ASSERT_NEAR(o[1 + k], half, 1e-5 * scale) << name << " pixel " << i << " channel " << k;
            }
        }
    }
    EXPECT_TRUE(bounded) << "one of the photos reaches the bound of the move";
}

// A photo of one dominant colour with no cast of its light: the fundus of an eye, all red and
// orange. The estimate takes it for a 2600 K light far off the locus; the whole correction of
// that would turn it green. Bounded, its image-mean a* moves by at most 5 and its b* by at
// most 15 (half of the move of 30 the kernel allows, as the effect mixes half-way).
TEST(ColorTemperaturePhotos, APhotoOfOneColourKeepsItsColoursWithinTheBound) {
    auto photo = GWImage::imageWithPath(kSkimageData + "retina.jpg");
    ASSERT_NE(photo, nullptr);
    auto group = makeGroup("GWColorTemperatureGroup");
    auto effect = effectIn<GWColorTemperatureEffect>(group);
    GWPreprocessor pre;
    configure(pre, photo);
    const auto before = meanAB(*photo);
    auto out = runInPlace(*effect, photo, pre, engineThumbnail(*photo));
    const auto after = meanAB(*out);
    EXPECT_NE(pixels(*out), pixels(*photo)) << "the photo is corrected at all";
    EXPECT_LE(std::fabs(after[0] - before[0]), 5.0) << "a* from " << before[0] << " to " << after[0];
    EXPECT_LE(std::fabs(after[1] - before[1]), 15.0) << "b* from " << before[1] << " to " << after[1];
}

}  // namespace
}  // namespace fxtest
