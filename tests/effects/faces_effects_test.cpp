// The face effects on synthetic faces (landmarks at known places) and on real photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include "effects/GWEnhancementGroupsIII.h"
#include "effects/faces/GWFaceProcessingCleanSkinEffect.h"
#include "effects/faces/GWFaceProcessingEyesEffect.h"
#include "effects/faces/GWFaceProcessingMouthEffect.h"
#include "effects/faces/GWFaceProcessingSHEffect.h"
#include "effects/faces/GWFaceProcessingShineEffect.h"
#include "effects/faces/GWFaceTestEffect.h"
#include "effects/faces/GWFaceTuneEffect.h"
#include "effects/faces/GWFacesGroup.h"
#include "face_fixtures.h"
#include "engine/GWLayer.h"
#include "kernels/exposure.h"

namespace {

using namespace gw;
using facefx::maskOf;

// The synthetic face at (80, 60) with size 160 ends at (240, 220), which leaves 80 pixels at each
// side and 60 above and below. Masks that reach past the landmarks still have untouched pixels
// around them.
constexpr int kW = 320, kH = 280;

// One textured image with one face, ready to render. Image and face are initialised before the
// constructor body passes them to the preprocessor. Crop, original size and mask size are all the
// same, so mask index i and pixel index i mean the same place.
struct SyntheticScene {
    GWImagePtr image = facefx::texturedImage(kW, kH, 0.08f);
    GWFacePtr face = facefx::makeFace(facefx::syntheticFace(80, 60, 160));
    GWPreprocessor preprocessor;
    Rect crop{{0, 0}, {kW, kH}};
    Size org{kW, kH}, maskSize{kW, kH};
    SyntheticScene() { facefx::configure(preprocessor, image, {face}); }
};

// One effect with settings strong enough to show, and the area it is allowed to touch. The mask
// function draws into a zeroed plane of kW x kH.
struct LocalityCase {
    const char* name;
    std::function<std::shared_ptr<GWEffect>()> make;
    std::vector<std::pair<std::string, float>> values;
    // Where the effect may change pixels.
    std::function<void(const GWFace&, float*, const SyntheticScene&)> mask;
};

// Each mask has to be requested with the extent its effect works on, which is why the trailing
// arguments differ: clean skin uses 1.1 and shine 1.0 on the same skin mask. A mask drawn too
// small would report legitimate changes as outside, one drawn too large would hide stray ones.
std::vector<LocalityCase> localityCases() {
    return {
        {"shadows/highlights", [] { return std::make_shared<GWFaceProcessingSHEffect>(); },
         {{"GWFaceProcessingSHEffect_Highlights", -40}, {"GWFaceProcessingSHEffect_Shadows", 60}},
         [](const GWFace& f, float* m, const SyntheticScene& s) { f.getFaceMaskF(m, s.crop, s.org, s.maskSize, 1, 1.1f); }},
        {"eyes", [] { return std::make_shared<GWFaceProcessingEyesEffect>(); },
         {{"GWFaceProcessingEyesEffect_ContrastBrow", 60}, {"GWFaceProcessingEyesEffect_StructureBrow", 60},
          {"GWFaceProcessingEyesEffect_Exposure", 80}, {"GWFaceProcessingEyesEffect_Contrast", 50},
          {"GWFaceProcessingEyesEffect_Structure", 50}},
         [](const GWFace& f, float* m, const SyntheticScene& s) {
             // Two masks go into one plane because the settings touch brows and eyes. The allowed
             // area is their union, which relies on the second call keeping what the first one
             // drew.
             f.getEyebrowsMaskF(m, s.crop, s.org, s.maskSize, 1);
             f.getEyesMaskF(m, s.crop, s.org, s.maskSize, 1);
         }},
        {"mouth", [] { return std::make_shared<GWFaceProcessingMouthEffect>(); },
         {{"GWFaceProcessingMouthEffect_Structure", 60}, {"GWFaceProcessingMouthEffect_Contrast", 60},
          {"GWFaceProcessingMouthEffect_Saturation", 80}, {"GWFaceProcessingMouthEffect_Whitening", 100}},
         [](const GWFace& f, float* m, const SyntheticScene& s) {
             // Lips and teeth share the plane in the same way: structure, contrast and saturation
             // settings are combined with whitening in a single run.
             f.getLipsMaskF(m, s.crop, s.org, s.maskSize, 1);
             f.getTeethMaskF(m, s.crop, s.org, s.maskSize, 1);
         }},
        {"clean skin", [] { return std::make_shared<GWFaceProcessingCleanSkinEffect>(); },
         {{"GWFaceProcessingCleanSkinEffect_Smooth", 70}},
         [](const GWFace& f, float* m, const SyntheticScene& s) { f.getFaceSkinMaskF(m, s.crop, s.org, s.maskSize, 1, 1.1f); }},
        {"shine", [] { return std::make_shared<GWFaceProcessingShineEffect>(); },
         {{"GWFaceProcessingShineEffect_Amount", 100}, {"GWFaceProcessingShineEffect_SmoothT", 60}},
         [](const GWFace& f, float* m, const SyntheticScene& s) { f.getFaceSkinMaskF(m, s.crop, s.org, s.maskSize, 1, 1.0f); }},
        {"face test", [] { return std::make_shared<GWFaceTestEffect>(); },
         {{"GWFaceTestEffect_dlibFace", 100}, {"GWFaceTestEffect_dlibFeatures", 100}},
         [](const GWFace& f, float* m, const SyntheticScene& s) { f.getFaceMaskF(m, s.crop, s.org, s.maskSize, 0, 1.1f); }},
    };
}

TEST(FaceEffects, ChangeOnlyInsideTheirMasksAndLeaveTheRestBitIdentical) {
    for (const LocalityCase& c : localityCases()) {
        SCOPED_TRACE(c.name);
        // A fresh scene and effect for each case keep settings and results of one effect out of
        // the next.
        SyntheticScene scene;
        auto effect = c.make();
        const GWImagePtr out = facefx::runInPlace(*effect, c.values, scene.image, scene.preprocessor);
        const auto mask = maskOf(kW, kH, [&](float* m) { c.mask(*scene.face, m, scene); });
        const auto changed = facefx::changedPixels(*scene.image, *out);
        size_t inside = 0, outside = 0;
        for (size_t i = 0; i < changed.size(); ++i) {
            // Unchanged pixels count for neither side. Any positive mask weight, however faint,
            // permits a change; a weight of exactly 0 permits none.
            if (!changed[i]) continue;
            (mask[i] > 0 ? inside : outside)++;
        }
        EXPECT_EQ(outside, 0u);
        // Without this lower limit an effect that does nothing would pass, as it has no changes
        // outside either.
        EXPECT_GT(inside, 100u);
        // changedPixels skips alpha, so it is checked separately here, over the whole image.
        for (size_t i = 0; i < changed.size(); ++i) ASSERT_EQ(out->data()[i * 4], 1.0f) << "alpha kept";
    }
}

TEST(FaceEffects, WithoutFacesEveryEffectOfTheGroupCopiesTheInput) {
    // A synthetic image and a real photo in which the dlib model finds no face.
    const auto dogs = facefx::loadFacePhoto(std::string(facefx::kFacesDir) + "dogs.jpg");
    // Both conditions are needed for the loop below: a picture that was decoded, and an empty face
    // list, since configure is given no faces.
    ASSERT_TRUE(dogs.image);
    ASSERT_TRUE(dogs.faces.empty());
    for (const GWImagePtr& image : {facefx::texturedImage(64, 48, 0.1f), dogs.image}) {
        GWPreprocessor preprocessor;
        facefx::configure(preprocessor, image, {});
        GWFacesGroup group;
        for (const auto& effect : group.effects()) {
            SCOPED_TRACE(effect->className());
            // Every parameter at its maximum: whatever the values, nothing happens.
            for (const auto& p : effect->parameters()) p->setValue(p->maxValue());
            // Input and output are separate images here, unlike in runInPlace. The output starts
            // as a copy, so an effect may either return early or write the same values back.
            GWImagePtr out = image->copy();
            effect->processImage(image, out, nullptr, preprocessor);
            // 16 bytes per pixel include alpha, and the comparison is bitwise: even a rounding
            // difference in one channel fails.
            EXPECT_EQ(std::memcmp(out->data(), image->data(), image->imageWidth() * image->imageHeight() * 16), 0);
        }
    }
}

// The class names are compared as one vector, so a missing, additional or reordered effect fails.
// Adding an effect to the group means extending this list at the same position.
TEST(FaceEffects, GroupListsTheSevenEffectsInOrder) {
    GWFacesGroup group;
    std::vector<std::string> names;
    for (const auto& e : group.effects()) names.push_back(e->className());
    EXPECT_EQ(names, (std::vector<std::string>{"GWFaceTuneEffect", "GWFaceTestEffect", "GWFaceProcessingSHEffect",
                                                "GWFaceProcessingEyesEffect", "GWFaceProcessingMouthEffect",
                                                "GWFaceProcessingCleanSkinEffect", "GWFaceProcessingShineEffect"}));
    EXPECT_EQ(group.identifier(), "GWFacesGroup");
    // At the defaults no effect runs.
    for (const auto& e : group.effects()) EXPECT_FALSE(e->hasChangedValues()) << e->className();
}

// Mean of (R + G + B) / 3 weighted by the mask.
double maskedMean(const GWImage& image, const std::vector<float>& mask) {
    // Weights 1 and 0.5 on pixels of mean 0.4 and 0.6 give (0.4 + 0.3) / 1.5, about 0.467. The
    // mask needs some positive weight: with none the result is 0 / 0, a NaN, and a comparison with
    // it fails.
    double sum = 0, weight = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const float* p = image.data() + i * 4;
        sum += (p[1] + p[2] + p[3]) / 3.0 * mask[i];
        weight += mask[i];
    }
    return sum / weight;
}

// Both means use the same mask on the same textured pixels, so the texture is common to both sides
// and the difference comes from the effect. The margin of 0.005 keeps mere rounding from counting
// as brightening.
TEST(FaceEffects, EyeExposureBrightensTheEyes) {
    SyntheticScene scene;
    GWFaceProcessingEyesEffect eyes;
    const GWImagePtr out =
        facefx::runInPlace(eyes, {{"GWFaceProcessingEyesEffect_Exposure", 100}}, scene.image, scene.preprocessor);
    const auto mask = maskOf(kW, kH, [&](float* m) { scene.face->getEyesMaskF(m, scene.crop, scene.org, scene.maskSize, 1); });
    EXPECT_GT(maskedMean(*out, mask), maskedMean(*scene.image, mask) + 0.005);
}

TEST(FaceEffects, TeethWhiteningIsTheExposureGainInsideTheTeethMask) {
    SyntheticScene scene;
    // Whitening 0 and 100. At 0 the teeth pass still sends the values through the curve and
    // its inverse, which returns them within a step of the curve's 65535-entry table: the
    // reference allows two such steps.
    GWFaceProcessingMouthEffect lipsOnly, whitened;
    // No values are passed, so this run has the mouth effect at its defaults and serves as the
    // base for the blend below. It needs its own effect object, because a parameter set on one
    // would stay set for the next run.
    const GWImagePtr lips = facefx::runInPlace(lipsOnly, {}, scene.image, scene.preprocessor);
    const GWImagePtr out =
        facefx::runInPlace(whitened, {{"GWFaceProcessingMouthEffect_Whitening", 100}}, scene.image, scene.preprocessor);
    const auto teeth = maskOf(kW, kH, [&](float* m) { scene.face->getTeethMaskF(m, scene.crop, scene.org, scene.maskSize, 1); });
    size_t whitenedCount = 0;
    for (size_t i = 0; i < teeth.size(); ++i)
        for (int c = 1; c < 4; ++c) {
            const float x = lips->data()[i * 4 + c];
            if (teeth[i] == 0.0f) {
                // Where the teeth mask is exactly 0 the two runs must agree to the bit; whitening
                // may not leak out.
                ASSERT_EQ(out->data()[i * 4 + c], x);
                continue;
            }
            // The expected value is a blend from the base towards the exposed value by the mask
            // weight. If x were 0.5, the exposed value 0.6 and the weight 0.25, the output would
            // have to be 0.525.
            const float exposed = apply_exposure(x, 1.0499999523f, 0.9f, 0.5f);
            // The exposure has to lighten the value. If it returned x unchanged, the blend check
            // would also hold for an effect that does nothing.
            ASSERT_GT(exposed, x);
            ASSERT_NEAR(out->data()[i * 4 + c], x + (exposed - x) * teeth[i], 5e-5f);
            // The comparison adds 1 for the red channel alone, so pixels are counted and not
            // channels.
            whitenedCount += c == 1;
        }
    EXPECT_GT(whitenedCount, 20u);
}

TEST(FaceEffects, MouthSaturationZeroTakesTheLipChromaAwayByTheMask) {
    SyntheticScene scene;
    GWFaceProcessingMouthEffect mouth;
    const GWImagePtr out =
        facefx::runInPlace(mouth, {{"GWFaceProcessingMouthEffect_Saturation", 0}}, scene.image, scene.preprocessor);
    const auto lips = maskOf(kW, kH, [&](float* m) { scene.face->getLipsMaskF(m, scene.crop, scene.org, scene.maskSize, 1); });
    // q = 0: every channel's distance from the luma shrinks to (1 - m) of its own.
    size_t checked = 0;
    for (size_t i = 0; i < lips.size(); ++i) {
        // Faint mask pixels are left out: there the expected change is small and would say little.
        if (lips[i] < 0.5f) continue;
        const float* x = scene.image->data() + i * 4;
        const float* o = out->data() + i * 4;
        const float Y = 0.299f * x[1] + 0.587f * x[2] + 0.114f * x[3];
        for (int c = 1; c < 4; ++c) ASSERT_NEAR(o[c] - Y, (1 - lips[i]) * (x[c] - Y), 2e-4f);
        ++checked;
    }
    // Guards against a mask so weak or empty that the loop checks nothing.
    EXPECT_GT(checked, 20u);
}

// Computed as the mean of the squares minus the square of the mean over pixels whose mask weight
// is at least atLeast. Values 0.5 and 0.7 give 0.37 - 0.36 = 0.01. At least one pixel must
// qualify, otherwise the result is NaN.
double variance(const GWImage& image, const std::vector<float>& mask, float atLeast) {
    double sum = 0, sum2 = 0, n = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] < atLeast) continue;
        // Green stands for all three channels: texturedImage adds the same noise to each of them.
        const double v = image.data()[i * 4 + 2];
        sum += v, sum2 += v * v, n += 1;
    }
    return sum2 / n - (sum / n) * (sum / n);
}

TEST(FaceEffects, CleanSkinLowersSkinVarianceAndKeepsTheFaceOutline) {
    // Noisy skin inside the face outline on a dark background: an edge at the outline. At a
    // photo's scale (a 900-px face), where the smoothing radius spans several pixels.
    const int kW = 1600, kH = 1400;
    // The face spans 350 to 1250 across and 250 to 1150 down, well inside the 1600 x 1400 image.
    // The local kW and kH hide the file-wide ones, so the mask and index arithmetic in this test
    // uses the large size.
    const dlib_face_t record = facefx::syntheticFace(350, 250, 900);
    const GWFacePtr face = facefx::makeFace(record);
    const Rect crop{{0, 0}, {kW, kH}};
    const Size size{kW, kH};
    // This mask, with arguments 0 and 1.0, decides where skin ends and background begins, both
    // when the image is painted and when the results are measured. Every use cuts it at 0.5, so
    // the boundary is the same each time.
    const auto outline = maskOf(kW, kH, [&](float* m) { face->getFaceMaskF(m, crop, size, size, 0, 1.0f); });
    const GWImagePtr noisy = facefx::texturedImage(kW, kH, 0.1f);
    // Inside the outline the noisy texture is copied channel by channel, skipping its alpha;
    // outside is a flat 0.1.
    const GWImagePtr image = facefx::makeImage(kW, kH, [&](int x, int y, float* rgb) {
        const size_t i = size_t(y) * kW + size_t(x);
        for (int c = 0; c < 3; ++c) rgb[c] = outline[i] > 0.5f ? noisy->data()[i * 4 + 1 + c] : 0.1f;
    });
    GWPreprocessor preprocessor;
    facefx::configure(preprocessor, image, {face});
    GWFaceProcessingCleanSkinEffect clean;
    const GWImagePtr out = facefx::runInPlace(clean, {{"GWFaceProcessingCleanSkinEffect_Smooth", 100}}, image, preprocessor);

    const auto skin = maskOf(kW, kH, [&](float* m) { face->getFaceSkinMaskF(m, crop, size, size, 1, 1.1f); });
    std::vector<float> skinInside(skin.size());
    // Variance is taken where the skin mask is practically full and the pixel lies inside the
    // outline. The skin mask is requested with 1.1 and can reach onto the dark background, whose
    // jump from about 0.58 to 0.1 in green would swamp the noise being measured.
    for (size_t i = 0; i < skin.size(); ++i) skinInside[i] = skin[i] >= 0.99f && outline[i] > 0.5f ? 1.0f : 0.0f;
    // Smoothing has to remove more than half of the noise variance, measured over the same pixels
    // before and after.
    EXPECT_LT(variance(*out, skinInside, 1.0f), 0.5 * variance(*image, skinInside, 1.0f));

    // Across the outline, within the skin mask: the step between the pixels just inside and
    // just outside keeps most of its height (the edge-aware filters soften it a little).
    auto stepAcrossOutline = [&](const GWImage& img) {
        // These sums hide the outer variable out, which is the processed image; the lambda reads
        // its pixels from img.
        double in = 0, out = 0, nIn = 0, nOut = 0;
        // The outermost rows and columns are skipped so that the neighbours at i - 1, i + 1, i -
        // kW and i + kW stay within the plane.
        for (int y = 1; y < kH - 1; ++y)
            for (int x = 1; x < kW - 1; ++x) {
                const size_t i = size_t(y) * kW + size_t(x);
                if (skin[i] < 0.5f) continue;
                const bool inside = outline[i] > 0.5f;
                // A pixel belongs to the border when at least one of its four neighbours lies on
                // the other side of the outline. This picks a band one pixel wide on each side.
                const bool border = (outline[i - 1] > 0.5f) != inside || (outline[i + 1] > 0.5f) != inside ||
                                    (outline[i - kW] > 0.5f) != inside || (outline[i + kW] > 0.5f) != inside;
                if (!border) continue;
                (inside ? in : out) += img.data()[i * 4 + 2];
                (inside ? nIn : nOut) += 1;
            }
        // Mean green inside minus mean green outside. In the input that is about 0.58 - 0.1 =
        // 0.48, so the processed image has to keep a step of more than about 0.29. Both sides need
        // at least one pixel within the skin mask.
        return in / nIn - out / nOut;
    };
    EXPECT_GT(stepAcrossOutline(*out), 0.6 * stepAcrossOutline(*image));
}

// For Shadows 0.5 and lightness 0.35 the factor is 1 - 0.5 = 0.5, the product 0.25 and its root
// 0.5. At lightness 0.9 the ratio is capped at 1, so the factor is 0 and not negative. Shadows of
// -0.5 would put a negative number under the root; the expected result there is 0.
TEST(FaceShadowsHighlights, ShadowLiftFollowsTheFaceLightness) {
    const dlib_face_t record = facefx::syntheticFace(80, 60, 160);
    struct Case {
        float sh, maxV, want;
    };
    // sqrt(sh x (1 - min(1, maxV / 0.7))): a face at 0.7 or lighter gets none, negative
    // Shadows none either.
    for (const Case& c : {Case{0.5f, 0.35f, std::sqrt(0.25f)}, Case{0.5f, 0.7f, 0.0f}, Case{0.5f, 0.9f, 0.0f},
                          Case{-0.5f, 0.35f, 0.0f}, Case{0.0f, 0.2f, 0.0f}, Case{1.0f, 0.0f, 1.0f}}) {
        // The lightness is measured from a gray patch and not assigned, hence the tolerance of
        // 1e-3 in the comparison.
        const GWFacePtr face = facefx::makeFace(record, c.maxV);
        EXPECT_NEAR(GWFaceProcessingSHEffect::shadowAmount(c.sh, *face), c.want, 1e-3f) << c.sh << " " << c.maxV;
    }
}

TEST(FaceShadowsHighlights, LightFaceAndNegativeShadowsGiveTheOutputOfShadowsZero) {
    // Each pair isolates one reason for a zero lift: the first face is too light although Shadows
    // is positive, the second is dark enough but Shadows is negative.
    for (const auto& [maxV, shadows] : std::vector<std::pair<float, float>>{{0.8f, 50}, {0.3f, -50}}) {
        SyntheticScene scene;
        GWPreprocessor preprocessor;
        // The scene's own face has makeFace's default lightness, so a separate preprocessor takes
        // a face at the same place with the lightness of this case.
        facefx::configure(preprocessor, scene.image, {facefx::makeFace(facefx::syntheticFace(80, 60, 160), maxV)});
        GWFaceProcessingSHEffect a, b;
        const auto withShadows = facefx::runInPlace(
            a, {{"GWFaceProcessingSHEffect_Highlights", -30}, {"GWFaceProcessingSHEffect_Shadows", shadows}},
            scene.image, preprocessor);
        // Highlights is the same in both runs and not 0, so the comparison is between two
        // processed images, and Shadows is the one setting that differs.
        const auto without = facefx::runInPlace(b, {{"GWFaceProcessingSHEffect_Highlights", -30}}, scene.image, preprocessor);
        EXPECT_EQ(std::memcmp(withShadows->data(), without->data(), size_t(kW) * kH * 16), 0) << shadows;
    }
}

// SmoothEps is the one value set here, and Amount keeps its default. The effect then reports
// changed values, so it would not be skipped as idle, and still has to return every float
// unchanged.
TEST(FaceShine, AmountZeroWithClampedEpsilonReturnsTheInput) {
    SyntheticScene scene;
    GWFaceProcessingShineEffect shine;
    const auto out = facefx::runInPlace(shine, {{"GWFaceProcessingShineEffect_SmoothEps", 50}}, scene.image,
                                        scene.preprocessor);
    EXPECT_TRUE(shine.hasChangedValues());
    EXPECT_EQ(std::memcmp(out->data(), scene.image->data(), size_t(kW) * kH * 16), 0);
}

TEST(FaceShine, ReferenceLumaIsTheBrightestMedianSample) {
    // Uniform 0.5: every 8-bit sample is trunc(127.5) = 127.
    EXPECT_FLOAT_EQ(*GWFaceProcessingShineEffect::referenceLuma(*facefx::makeImage(40, 30, [](int, int, float* c) {
        c[0] = c[1] = c[2] = 0.5f;
    })),
                    (0.299f * 127 + 0.587f * 127 + 0.114f * 127) / 255.0f);
    // A single white pixel does not survive the median...
    const auto speck = facefx::makeImage(40, 30, [](int x, int y, float* c) {
        c[0] = c[1] = c[2] = x == 20 && y == 15 ? 1.0f : 0.2f;
    });
    // 0.2 x 255 = 51, so the background value is what remains once the median has removed the
    // speck.
    EXPECT_NEAR(*GWFaceProcessingShineEffect::referenceLuma(*speck), 51.0f / 255.0f, 1e-5f);
    // ...but under 11 x 11 pixels there is no median and it counts.
    const auto small = facefx::makeImage(8, 8, [](int x, int y, float* c) { c[0] = c[1] = c[2] = x == 3 && y == 3 ? 1.0f : 0.2f; });
    // The same kind of speck in an 8 x 8 image gives 1.0, its own luma, because the maximum is
    // taken over unfiltered samples.
    EXPECT_NEAR(*GWFaceProcessingShineEffect::referenceLuma(*small), 1.0f, 1e-5f);
    // Over 512 pixels the sample is nearest-neighbour: a 1000 x 20 ramp keeps its ends.
    const auto wide = facefx::makeImage(1000, 20, [](int x, int, float* c) { c[0] = c[1] = c[2] = x / 999.0f; });
    // In this ramp values above 0.97 occur from column 970 on. The result can exceed 0.97 only if
    // samples from the last 30 or so columns survive the reduction.
    EXPECT_GT(*GWFaceProcessingShineEffect::referenceLuma(*wide), 0.97f);
}

TEST(FaceShine, PullsShinySkinDownAndLeavesDarkerSkinAlone) {
    // Skin at luma about 0.6 with a bright spot on the cheek.
    const GWFacePtr face = facefx::makeFace(facefx::syntheticFace(80, 60, 160));
    // Relative to the face square this is (0.25, 0.69), below the left eye and between the jaw and
    // the corner of the mouth. The spot has to lie on skin, as the effect works through the skin
    // mask.
    const int sx = 120, sy = 170;
    const GWImagePtr image = facefx::makeImage(kW, kH, [&](int x, int y, float* rgb) {
        const bool spot = std::hypot(x - sx, y - sy) < 10;
        // The spot has a luma of about 0.957 and the skin around it about 0.605. The brightest
        // sample thus comes from the spot, and the threshold of 0.8 times that value falls between
        // the two.
        rgb[0] = spot ? 0.98f : 0.72f, rgb[1] = spot ? 0.95f : 0.57f, rgb[2] = spot ? 0.93f : 0.48f;
    });
    GWPreprocessor preprocessor;
    facefx::configure(preprocessor, image, {face});
    GWFaceProcessingShineEffect shine;
    const auto out = facefx::runInPlace(
        shine, {{"GWFaceProcessingShineEffect_Amount", 100}, {"GWFaceProcessingShineEffect_SmoothT", 80}}, image,
        preprocessor);
    auto luma = [](const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; };
    const size_t spot = size_t(sy) * kW + sx;
    // Read at the centre of the spot: its luma has to drop from about 0.957 to below 0.857.
    EXPECT_LT(luma(out->data() + spot * 4), luma(image->data() + spot * 4) - 0.1f);
    // Th = 0.8 x Lmax (about 0.77): skin of luma 0.6 is below Th - 0.05 and gets its own
    // colour back through the colour split (whose coefficients are not exact inverses),
    // blended by the skin mask.
    const Rect crop{{0, 0}, {kW, kH}};
    const Size size{kW, kH};
    const auto skin = maskOf(kW, kH, [&](float* m) { face->getFaceSkinMaskF(m, crop, size, size, 1, 1.0f); });
    // Pixel (200, 150) is on the other cheek, 80 pixels to the right of the spot and 20 above it,
    // far outside its radius of 10.
    const size_t plain = size_t(150) * kW + 200;
    // With a mask weight near 0 the input colour would pass almost unchanged and the check below
    // would prove little.
    ASSERT_GT(skin[plain], 0.5f);
    const float* x = image->data() + plain * 4;
    const float Y = 0.299f * x[1] + 0.587f * x[2] + 0.114f * x[3];
    // The split and its return are repeated here with the rounded coefficients. Red 0.72 comes
    // back as about 0.71996: the error of 4e-5 is twenty times the tolerance of 2e-6, so comparing
    // with the input colour itself would be too strict wherever the mask is strong.
    const float b = -0.169f * x[1] - 0.331f * x[2] + 0.5f * x[3], r = 0.5f * x[1] - 0.419f * x[2] - 0.081f * x[3];
    const float back[3] = {Y + 1.402f * r, Y - 0.344f * b - 0.714f * r, Y + 1.772f * b};
    for (int c = 1; c < 4; ++c)
        EXPECT_NEAR(out->data()[plain * 4 + c], x[c] + (back[c - 1] - x[c]) * skin[plain], 2e-6f);
}

// The parameter marks the effect as changed but must not move any content. The loop covers all
// four floats of a pixel, alpha included, and allows 2e-6 for the arithmetic of resampling.
TEST(FaceTune, RedEyesAloneResamplesEveryPixelAtItsOwnPlace) {
    SyntheticScene scene;
    GWFaceTuneEffect tune;
    const auto out = facefx::runInPlace(tune, {{"GWFaceTuneEffect_red_eyes", 50}}, scene.image, scene.preprocessor);
    EXPECT_TRUE(tune.hasChangedValues());
    for (size_t i = 0; i < size_t(kW) * kH * 4; ++i) ASSERT_NEAR(out->data()[i], scene.image->data()[i], 2e-6f);
}

TEST(FaceTune, WarpsStayInsideTheEyeAndFaceRegions) {
    SyntheticScene scene;
    GWFaceTuneEffect tune;
    const auto out = facefx::runInPlace(tune, {{"GWFaceTuneEffect_enlarge_eyes", 100}, {"GWFaceTuneEffect_slim_face", 100}},
                                        scene.image, scene.preprocessor);
    // The regions are built from the rectangles the preprocessor reports, so the test follows the
    // same face and eye boxes and not the raw landmarks. The scene has a single face, hence index
    // 0.
    const auto g = scene.preprocessor.getInputFaceRects();
    const Rect F = g.faceRects[0];
    // The face region is extended downwards by a tenth of its height, rounded: a box 150 high gets
    // 15 more rows. The other three sides stay as they are.
    std::vector<Rect> regions{{F.origin, {F.size.width, F.size.height + std::round(0.1 * F.size.height)}}};
    for (const Rect& E : g.eyeRects) {
        // An eye box of 30 x 20 grows by 21 on the left and right and by 14 above and below,
        // giving a region of 72 x 48.
        const double gx = std::round(0.7 * E.size.width), gy = std::round(0.7 * E.size.height);
        regions.push_back({{E.origin.x - gx, E.origin.y - gy}, {E.size.width + 2 * gx, E.size.height + 2 * gy}});
    }
    const auto changed = facefx::changedPixels(*scene.image, *out);
    size_t count = 0;
    for (size_t i = 0; i < changed.size(); ++i) {
        if (!changed[i]) continue;
        ++count;
        const double x = double(i % kW), y = double(i / kW);
        bool inside = false;
        // A changed pixel may lie in any one of the regions. The far edges are exclusive, so a box
        // starting at 10 with width 5 covers columns 10 to 14.
        for (const Rect& r : regions)
            inside |= x >= r.origin.x && x < r.origin.x + r.size.width && y >= r.origin.y && y < r.origin.y + r.size.height;
        ASSERT_TRUE(inside) << x << "," << y;
    }
    // Two warps at 100 have to move a good number of pixels; with no changes the loop above would
    // have nothing to reject.
    EXPECT_GT(count, 500u);
}

TEST(FaceTune, BumpAndSlimWarpFixedPoints) {
    // A 9 x 7 ramp: R = x, G = y.
    std::vector<float> src(9 * 7 * 4), dst(src.size());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            // Each pixel stores its own coordinates, so a warped pixel shows directly which source
            // position it was sampled from. A value of 4.5 in R means the sample was taken halfway
            // between columns 4 and 5.
            float* p = &src[size_t(y * 9 + x) * 4];
            p[0] = 1, p[1] = float(x), p[2] = float(y), p[3] = 0;
        }
    // Scale 0 and every pixel outside the radius sample their own place.
    GWFaceTuneEffect::bumpDistorsion2(src.data(), dst.data(), 9, 7, 0.0f, 3.0f);
    for (size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(dst[i], src[i], 1e-5f);
    GWFaceTuneEffect::bumpDistorsion2(src.data(), dst.data(), 9, 7, 1.0f, 2.0f);
    // The centre is (4, 3), so the corner is sqrt(16 + 9) = 5 away, beyond the radius of 2, and
    // has to sample itself.
    EXPECT_NEAR(dst[size_t(0) * 4 + 1], 0.0f, 1e-5f);            // corner: outside the radius
    // d = 1: q = 1 - (2 - 1) / 2 = 0.5, smoothstep 0.5, so x = 4 + 1 x 0.5.
    EXPECT_NEAR(dst[size_t(3 * 9 + 5) * 4 + 1], 4.5f, 1e-4f);
    // Slim: the axis column and the top and bottom rows stay where they are (theta 0).
    std::vector<float> slim = src;
    // slimWarp works in place, so it gets a copy and src keeps the original ramp.
    GWFaceTuneEffect::slimWarp(slim.data(), 9, 7, 0.0f, 0.5);
    // Column 4 is the middle of nine columns and has to keep R = 4 in every row.
    for (int y = 0; y < 7; ++y) EXPECT_NEAR(slim[size_t(y * 9 + 4) * 4 + 1], 4.0f, 1e-5f);
    for (int x = 0; x < 9; ++x) {
        // Index x addresses row 0 and 6 * 9 + x the last row; both have to keep their original
        // column values.
        EXPECT_NEAR(slim[size_t(x) * 4 + 1], float(x), 1e-5f);
        EXPECT_NEAR(slim[size_t(6 * 9 + x) * 4 + 1], float(x), 1e-5f);
    }
    // Between them the content moves towards the axis: the source lies further out.
    EXPECT_LT(slim[size_t(3 * 9 + 2) * 4 + 1], 2.0f);
    // The mirror image of the check before it: on the right of the axis, further out means a
    // larger column than the pixel's own 6.
    EXPECT_GT(slim[size_t(3 * 9 + 6) * 4 + 1], 6.0f);
}

TEST(FaceTune, TinyAndBorderFacesAreSafe) {
    // Faces of a few pixels, half outside the image or wholly outside: nothing is read out
    // of bounds (the sanitizer watches) and no black is pulled in at the border.
    const GWImagePtr image = facefx::makeImage(60, 50, [](int, int, float* c) { c[0] = 0.6f, c[1] = 0.5f, c[2] = 0.4f; });
    // At sizes 2 and 5 most landmarks coincide, so eye and face boxes shrink to almost nothing.
    // The face at (-15, -10) crosses the top left corner and the one at (45, 35) the bottom right
    // corner of the 60 x 50 image; the last two lie completely beyond it.
    for (const auto& [x0, y0, size] : std::vector<std::tuple<double, double, double>>{
             {10, 10, 2}, {10, 10, 5}, {20, 20, 12}, {-15, -10, 40}, {45, 35, 40}, {200, 200, 30}, {-100, 10, 30}}) {
        GWPreprocessor preprocessor;
        facefx::configure(preprocessor, image, {facefx::makeFace(facefx::syntheticFace(x0, y0, size))});
        GWFaceTuneEffect tune;
        const auto out = facefx::runInPlace(tune, {{"GWFaceTuneEffect_enlarge_eyes", 100}, {"GWFaceTuneEffect_slim_face", 100}},
                                            image, preprocessor);
        for (size_t i = 0; i < 60 * 50; ++i) ASSERT_NEAR(out->data()[i * 4 + 1], 0.6f, 1e-5f) << x0 << " " << size;
    }
}

// ---- real photos with faces found by the dlib model

TEST(FaceEffectsOnPhotos, ChangesSitOnTheDetectedFaces) {
    const auto photo = facefx::loadFacePhoto(std::string(facefx::kFacesDir) + "2008_002506.jpg");
    ASSERT_TRUE(photo.image);
    // At least two faces are required, so the run also covers an effect that has to treat several
    // faces in one image.
    ASSERT_GE(photo.faces.size(), 2u);
    const int w = int(photo.image->imageWidth()), h = int(photo.image->imageHeight());
    GWPreprocessor preprocessor;
    facefx::configure(preprocessor, photo.image, photo.faces);
    const Rect crop{{0, 0}, {double(w), double(h)}};
    const Size size{double(w), double(h)};
    // All faces draw into one plane, which gives the union of their areas. This single mask bounds
    // every effect tested below, whether it works on eyes, mouth or skin.
    const auto faceMask = maskOf(w, h, [&](float* m) {
        for (const auto& f : photo.faces) f->getFaceMaskF(m, crop, size, size, 1, 1.1f);
    });
    const auto eyes = maskOf(w, h, [&](float* m) {
        for (const auto& f : photo.faces) f->getEyesMaskF(m, crop, size, size, 1);
    });
    GWFacesGroup group;
    for (const auto& effect : group.effects()) {
        // The list of values has no entry for these two, so they would run at their defaults, and
        // GWFaceTuneEffect is bounded by rectangles and not by this mask.
        if (effect->className() == "GWFaceTuneEffect" || effect->className() == "GWFaceTestEffect") continue;
        SCOPED_TRACE(effect->className());
        const std::vector<std::pair<std::string, float>> values = {
            {"GWFaceProcessingSHEffect_Shadows", 40},  {"GWFaceProcessingEyesEffect_Exposure", 80},
            {"GWFaceProcessingEyesEffect_Dark Circles", 50}, {"GWFaceProcessingMouthEffect_Whitening", 80},
            {"GWFaceProcessingCleanSkinEffect_Smooth", 60}, {"GWFaceProcessingShineEffect_Amount", 80}};
        std::vector<std::pair<std::string, float>> own;
        for (const auto& v : values)
            if (v.first.rfind(effect->className() + "_", 0) == 0) own.push_back(v);
        const auto out = facefx::runInPlace(*effect, own, photo.image, preprocessor);
        const auto changed = facefx::changedPixels(*photo.image, *out);
        size_t inside = 0, outside = 0;
        for (size_t i = 0; i < changed.size(); ++i)
            if (changed[i]) (faceMask[i] > 0 ? inside : outside)++;
        EXPECT_EQ(outside, 0u);
        // Shine has to respect the outer limit too, but no minimum of changed pixels is asked of
        // it.
        if (effect->className() != "GWFaceProcessingShineEffect") {
            EXPECT_GT(inside, 50u);
        }
        if (effect->className() == "GWFaceProcessingEyesEffect") {
            // The eye effect runs with Exposure and Dark Circles together, and the eye area of all
            // faces has to end up brighter on average. No margin is asked for, unlike in the
            // synthetic test.
            EXPECT_GT(maskedMean(*out, eyes), maskedMean(*photo.image, eyes));
        }
    }
}

TEST(FaceEffectsOnPhotos, LayerRenderChangesOnlyTheFaceBoxes) {
    // The skin and faces groups built by name, as a layer does (other groups left out: they
    // change pixels everywhere).
    GWRegisterEnhancementGroupsIII();
    const auto photo = facefx::loadFacePhoto(std::string(facefx::kFacesDir) + "2008_001322.jpg");
    ASSERT_TRUE(photo.image);
    ASSERT_FALSE(photo.faces.empty());
    const Size size{double(photo.image->imageWidth()), double(photo.image->imageHeight())};
    auto layer = GWLayer::initWithGroups(GWLayer::makeGroups({"GWSkinGroup", "GWFacesGroup"}));
    // Both names have to give a group before the render can say anything about them.
    ASSERT_EQ(layer->groups().size(), 2u);
    layer->setCanRecieveNotification(false);
    layer->prepareForCamData(photo.image->camData());
    layer->configureWithSize(size);
    layer->setCachePolicy(2);
    // One list of values serves the whole layer: the identifiers belong to effects of the groups
    // created above.
    layer->updateParametersWithParametersValues({{"GWFaceProcessingSHEffect_Shadows", 40},
                                                 {"GWFaceProcessingEyesEffect_Exposure", 80},
                                                 {"GWFaceProcessingMouthEffect_Whitening", 60},
                                                 {"GWFaceProcessingCleanSkinEffect_Smooth", 60}});
    // The photo is passed twice with a rectangle covering all of it, as configure does for a bare
    // preprocessor, and the detected faces go in with it. Size, parameters and input are all in
    // place before prepareForProcess, and the output is requested last.
    layer->setInputImage(photo.image, photo.image, size, Rect{{0, 0}, size}, nullptr, photo.faces);
    layer->prepareForProcess();
    GWImagePtr result;
    ASSERT_TRUE(layer->getOutputImage(&result, nullptr));
    ASSERT_TRUE(result);
    const auto box = facefx::boundingBox(facefx::changedPixels(*photo.image, *result), int(size.width));
    // An empty box is (0, 0, -1, -1) and could satisfy the limits below, so a render without any
    // change has to be stopped here.
    ASSERT_FALSE(box.empty());
    // The face masks reach past the landmark box (size 1.1, forehead arc, blur): allow a
    // margin of one face around the union of the boxes.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    // A face box starting at 100 with width 50 permits changes from 50 to 200: one width to the
    // left and, through the factor 2, one width past the right edge. The limits then grow to take
    // in every face.
    for (const auto& f : photo.faces) {
        const Rect b = f->getAABB();
        x0 = std::min(x0, b.origin.x - b.size.width), y0 = std::min(y0, b.origin.y - b.size.height);
        x1 = std::max(x1, b.origin.x + 2 * b.size.width), y1 = std::max(y1, b.origin.y + 2 * b.size.height);
    }
    // The box edges are inclusive pixel positions. One stray pixel anywhere beyond the limits is
    // enough to push an edge out and fail.
    EXPECT_GE(box.x0, x0);
    EXPECT_GE(box.y0, y0);
    EXPECT_LE(box.x1, x1);
    EXPECT_LE(box.y1, y1);
}

}  // namespace
