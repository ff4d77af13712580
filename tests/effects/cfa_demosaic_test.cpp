// The raw mosaic helper and its demosaicing, against images whose mosaic is known exactly.
#include "effects_test_support.h"

#include <cmath>
#include <random>

#include "effects/rawdenoise/GWCFAHelper.h"
#include "effects/rawdenoise/GWRawDenoiseGroups.h"

namespace fxtest {
namespace {

// Smooth colour image: every channel varies slowly, so a demosaic should recover it closely.
GWImagePtr smoothColourImage(int w, int h) {
    return makeImage(w, h, [](int x, int y, float* p) {
        p[0] = 0.25f;  // alpha, must survive untouched
        p[1] = 0.5f + 0.3f * std::sin(0.11f * x + 0.05f * y);
        p[2] = 0.4f + 0.2f * std::cos(0.07f * y - 0.03f * x);
        p[3] = 0.3f + 0.25f * std::sin(0.09f * (x + y));
    });
}

// Largest difference of one channel, over the pixels at least `inset` from every edge.
float maxAbsDiff(const GWImage& a, const GWImage& b, int channel, int inset = 0) {
    const int w = int(a.imageWidth()), h = int(a.imageHeight());
    float worst = 0;
    for (int y = inset; y < h - inset; ++y)
        for (int x = inset; x < w - inset; ++x) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(channel);
            worst = std::max(worst, std::fabs(a.data()[i] - b.data()[i]));
        }
    return worst;
}

// Bounds for smoothColourImage: inside, interpolating over 1-2 pixels errs by about the
// second difference, amplitude x |frequency|^2 x 2 <= 0.3 x 0.13^2 x 2 ~ 0.01; at the edges
// the mirrored border turns the slope into a kink, so the error there is up to one pixel's
// slope, amplitude x |frequency| <= 0.3 x 0.13 ~ 0.04, plus the same curvature term.
constexpr float kInsideBound = 0.012f, kEdgeBound = 0.05f;

TEST(CFADemosaic, PatternTable) {
    struct Case {
        const char* pattern;
        int x, y;
        bool known;
    };
    const Case cases[] = {{"RGGB", 0, 0, true}, {"BGGR", 1, 1, true}, {"GRBG", 1, 0, true},
                          {"GBRG", 0, 1, true}, {"RGBG", 0, 0, false}, {"\0\0\0\0", 0, 0, false}};
    for (const auto& c : cases) {
        int x = -1, y = -1;
        EXPECT_EQ(GWRedOffsetsForCFAPattern(c.pattern, &x, &y), c.known) << c.pattern;
        EXPECT_EQ(x, c.x) << c.pattern;
        EXPECT_EQ(y, c.y) << c.pattern;
    }
}

// A constant-colour mosaic is a fixed point of both demosaics: every interpolation is an
// average (or a zero-sum correction) of equal values.
TEST(CFADemosaic, FlatColourComesBackExactly) {
    const int w = 9, h = 7;
    const float colour[3] = {0.8f, 0.5f, 0.2f};
    for (int redX : {0, 1})
        for (int redY : {0, 1}) {
            std::vector<float> cfa(size_t(w * h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool green = ((x + y + redX + redY) & 1) != 0;
                    cfa[size_t(y * w + x)] = green ? colour[1] : (((y - redY) & 1) == 0 ? colour[0] : colour[2]);
                }
            std::vector<float> bilinear(cfa.size() * 3), ha(cfa.size() * 3);
            BilinearDemosaic(bilinear.data(), cfa.data(), w, h, redX, redY);
            ASSERT_EQ(HamiltonAdamsDemosaic(ha.data(), cfa.data(), w, h, redX, redY), 1);
            for (size_t i = 0; i < cfa.size(); ++i)
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(bilinear[size_t(c) * cfa.size() + i], colour[c], 1e-6);
                    EXPECT_NEAR(ha[size_t(c) * cfa.size() + i], colour[c], 1e-6);
                }
        }
}

// The mosaic of a smooth colour image (each site keeps only its filter's channel) comes back
// within the bounds above.
TEST(CFADemosaic, SmoothImageMosaicComesBackWithinBound) {
    auto source = smoothColourImage(40, 30);
    GWPreprocessor preprocessor;
    configure(preprocessor, source);
    GWCFAHelper helper(*source, &preprocessor);
    EXPECT_EQ(helper.dx, 0);
    EXPECT_EQ(helper.dy, 0);
    EXPECT_FALSE(helper.knownCFA());  // the neutral record carries no pattern
    auto out = source->copy();
    for (size_t i = 0; i < effects::pixelCount(*out); ++i) out->data()[i * 4 + 1] = -1;  // must be overwritten
    helper.demosaicToImage(out->data());
    for (int c = 1; c <= 3; ++c) {
        EXPECT_LT(maxAbsDiff(*out, *source, c, 2), kInsideBound) << c;
        EXPECT_LT(maxAbsDiff(*out, *source, c), kEdgeBound) << c;
    }
    EXPECT_EQ(maxAbsDiff(*out, *source, 0), 0.0f);  // alpha untouched
}

// An odd crop origin moves the cells by one column; an image one pixel wide still works.
TEST(CFADemosaic, CropParityAndNarrowImages) {
    auto source = smoothColourImage(12, 10);
    GWPreprocessor preprocessor;
    const Size size{12, 10};
    preprocessor.setImage(source, source, Size{40, 10}, Rect{{3, 0}, size}, neutralCamData(), {});
    GWCFAHelper shifted(*source, &preprocessor);
    EXPECT_EQ(shifted.dx, 1);
    EXPECT_EQ(shifted.dy, 0);
    EXPECT_EQ(shifted.channelWidth, (16 - 1) / 2);

    auto narrow = makeImage(1, 5, [](int, int y, float* p) { p[0] = 1, p[1] = p[2] = p[3] = 0.1f * float(y); });
    GWCFAHelper thin(*narrow, nullptr);
    EXPECT_EQ(thin.imageWidth, 5);
    auto out = narrow->copy();
    thin.demosaicToImage(out->data());
    for (size_t i = 0; i < 5 * 4; ++i) EXPECT_TRUE(std::isfinite(out->data()[i])) << i;
}

TEST(CFADemosaic, DecorrelatedPlanesInvertToTheBayerPlanes) {
    auto source = smoothColourImage(16, 12);
    GWCFAHelper helper(*source, nullptr);
    const auto r = helper.RChannel, g1 = helper.G1Channel, g2 = helper.G2Channel, b = helper.BChannel;
    helper.convertChannels();
    helper.convertChannelsInv();
    // The published coefficients are rounded to 3-4 digits, so the round trip is good to ~1e-3.
    for (size_t k = 0; k < r.size(); ++k) {
        EXPECT_NEAR(helper.RChannel[k], r[k], 2e-3);
        EXPECT_NEAR(helper.G1Channel[k], g1[k], 2e-3);
        EXPECT_NEAR(helper.G2Channel[k], g2[k], 2e-3);
        EXPECT_NEAR(helper.BChannel[k], b[k], 2e-3);
    }
    // Luma of a grey image is that grey at every site.
    auto grey = makeImage(10, 8, [](int, int, float* p) { p[0] = 1, p[1] = p[2] = p[3] = 0.6f; });
    GWCFAHelper greyHelper(*grey, nullptr);
    greyHelper.makeLumaChannels();
    for (const auto* plane : {&greyHelper.Y1Channel, &greyHelper.Y2Channel, &greyHelper.Y3Channel, &greyHelper.Y4Channel})
        for (float v : *plane) EXPECT_NEAR(v, 0.6f, 1e-5);
}

// The interpolation effect demosaics the layer's image in place and keeps the result.
TEST(CFADemosaic, InterpolationEffectDemosaicsAndCaches) {
    auto source = smoothColourImage(24, 20);
    GWPreprocessor preprocessor;
    configure(preprocessor, source);
    GWRawInterpolationEffect effect;
    auto out = runInPlace(effect, source, preprocessor);
    for (int c = 1; c <= 3; ++c) EXPECT_LT(maxAbsDiff(*out, *source, c), kEdgeBound);
    auto cached = preprocessor.cachedImageForKey(GWRawInterpolatedPixels, false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(maxAbsDiff(*cached, *out, 2), 0.0f);
    // On the thumbnail it only copies.
    auto thumbOut = source->copy();
    effect.processImage(source, thumbOut, source, preprocessor);
    EXPECT_EQ(maxAbsDiff(*thumbOut, *source, 1), 0.0f);
}

}  // namespace
}  // namespace fxtest
