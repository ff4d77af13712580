/*
 * Runs the details effect on small synthetic images and checks its pixels against the input, a
 * second run at other values, or the edge mask kernel called directly. Runs through runWith get a
 * new effect and preprocessor, so nothing carries over between the two sides of a comparison. The
 * mask preview and thumbnail tests drive the effect by hand, since they need its alternate image
 * or a thumbnail argument.
 */
#include <gtest/gtest.h>

#include "effects/details/GWDetailsEffect.h"
#include "effects_ii_support.h"
#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"

using namespace effects_ii;

namespace {

// Population variance as the mean of squares minus the squared mean. The sums are doubles because
// the two terms are close and their difference is small. An image without pixels would divide by
// zero.
double lumaVariance(const GWImagePtr& im) {
    double sum = 0, sq = 0;
    const size_t n = size_t(im->imageWidth() * im->imageHeight());
    for (size_t i = 0; i < n; ++i) {
        const double y = luma(im->data() + 4 * i);
        sum += y, sq += y * y;
    }
    return sq / double(n) - (sum / double(n)) * (sum / double(n));
}

TEST(DetailsEffect, AmountZeroLeavesTheImageUnchangedWhateverTheMask) {
    auto image = noiseImage(128, 96);
    // Amount is not in the map, so this relies on its default being 0.
    auto out = runWith<GWDetailsEffect>(image, {{"GWDetailsEffect_Masking", 100}, {"GWDetailsEffect_HProtect", 40}});
    // Only the 0.0001 terms of the ratio move a pixel.
    for (size_t i = 0; i < 128 * 96 * 4; ++i)
        ASSERT_NEAR(out->data()[i], image->data()[i], 1e-6f + 1e-4f * image->data()[i]);
}

TEST(DetailsEffect, PositiveAmountsSharpenAndNegativeOnesSoftenKeepingHue) {
    auto image = noiseImage(128, 96);
    const double v0 = lumaVariance(image);
    auto sharper = runWith<GWDetailsEffect>(image, {{"GWDetailsEffect_Amount", 100}, {"GWDetailsEffect_Masking", 0}});
    auto softer = runWith<GWDetailsEffect>(image, {{"GWDetailsEffect_Amount", -100}, {"GWDetailsEffect_Masking", 0}});
    // Variance goes with the square of contrast: a factor of 1.2 needs about 10% more contrast,
    // 0.8 about 11% less.
    EXPECT_GT(lumaVariance(sharper), v0 * 1.2);
    EXPECT_LT(lumaVariance(softer), v0 * 0.8);
    // One ratio for R, G and B: the channel proportions stay.
    for (size_t i = 0; i < 128 * 96; i += 37) {
        const float* in = image->data() + 4 * i;
        const float* out = sharper->data() + 4 * i;
        // Red is v and blue 0.8 v + 0.1, so they differ except at v = 0.5, and an equal offset
        // added to both would give unequal ratios.
        EXPECT_NEAR(out[1] / in[1], out[3] / in[3], 1e-4f);
        EXPECT_EQ(out[0], in[0]);
    }
}

TEST(DetailsEffect, ProtectionMovesTheRatioBackToOneBySquareRootOfLuma) {
    // Noise with luma 1 and 0.25 plateaus: the ratio of each plateau pixel under Protection
    // 100 is the unprotected ratio moved back by sqrt(luma): fully at 1, halfway at 0.25.
    auto image = makeImage(96, 64, [](int64_t x, int64_t y) {
        const float n = float((x * 7 + y * 11) % 5) / 20.0f;
        // The background stays within 0.3 to 0.5, so the exact comparisons with 1 and 0.25 below
        // pick out just the plateau columns.
        const float v = (x % 8 == 3) ? 1.0f : ((x % 8 == 5) ? 0.25f : 0.3f + n);
        return ARGB{1, v, v, v};
    });
    auto plain = runWith<GWDetailsEffect>(image, {{"GWDetailsEffect_Amount", 80}});
    auto prot = runWith<GWDetailsEffect>(image, {{"GWDetailsEffect_Amount", 80}, {"GWDetailsEffect_HProtect", 100}});
    int checked = 0;
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 96; ++x) {
            const float in = pixel(image, x, y)[1];
            if (in != 1.0f && in != 0.25f) continue;
            const float r0 = pixel(plain, x, y)[1] / in, r1 = pixel(prot, x, y)[1] / in;
            // At luma 0.25 the square root is 0.5, so an unprotected ratio of 1.2 becomes 1.1.
            const float expected = in == 1.0f ? 1.0f : r0 + (1.0f - r0) * 0.5f;
            ASSERT_NEAR(r1, expected, 1e-5f) << x << "," << y;
            // Counts plateau pixels that the unprotected run really moved; without this an effect
            // that does nothing would pass.
            checked += std::fabs(r0 - 1.0f) > 1e-3f;
        }
    EXPECT_GT(checked, 50);
}

TEST(DetailsEffect, SkinProtectionRunsButChangesNothing) {
    auto image = noiseImage(64, 64);
    auto a = runWith<GWDetailsEffect>(image, {{"GWDetailsEffect_Amount", 50}});
    auto b = runWith<GWDetailsEffect>(image, {{"GWDetailsEffect_Amount", 50}, {"GWDetailsEffect_SkinProt", 100}});
    EXPECT_TRUE(samePixels(a, b));
}

TEST(DetailsEffect, MaskPreviewShowsTheEdgeMaskOfTheMaskingValue) {
    struct Case {
        float masking, shape;
    };
    auto image = noiseImage(80, 60);
    std::vector<float> Y(80 * 60);
    for (size_t i = 0; i < Y.size(); ++i) {
        const float* p = image->data() + 4 * i;
        Y[i] = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
    }
    // The expected shape is not linear in Masking: a straight line would give 0.65 at 35.
    for (Case c : {Case{0, 1.0f}, Case{35, 0.755f}, Case{100, 0.0f}}) {
        GWDetailsEffect e;
        setValues(e, {{"GWDetailsEffect_Amount", 30}, {"GWDetailsEffect_Masking", c.masking}});
        EXPECT_EQ(e.alternateEffect(), 3);
        // The choice of parameter must precede the run for the mask to be kept. It goes by
        // position: the last parameter keeps the preview, the first drops it without another run.
        e.keepAlternateImageForParameter(e.parameters().back().get());
        GWPreprocessor pre;
        configure(pre, image);
        runInPlace(e, image, pre);
        ASSERT_TRUE(e.alternateImage());
        std::vector<float> E(Y.size());
        RDFX_MakeEdgesMaskPlanarF(Y.data(), E.data(), 80, 60, c.shape);
        for (size_t i = 0; i < E.size(); ++i) {
            const float* p = e.alternateImage()->data() + 4 * i;
            ASSERT_EQ(p[0], 1.0f);
            // Exact equality, so Y above must be computed from the unprocessed input with the same
            // luma arithmetic as the effect.
            ASSERT_EQ(p[1], E[i]) << c.masking;
            ASSERT_EQ(p[3], E[i]);
        }
        e.keepAlternateImageForParameter(e.parameters().front().get());
        EXPECT_FALSE(e.alternateImage());
    }
}

TEST(DetailsEffect, AnInputThatIsItsOwnThumbnailIsLeftAlone) {
    auto image = noiseImage(32, 32);
    auto work = image->copy();
    GWDetailsEffect e;
    setValues(e, {{"GWDetailsEffect_Amount", 100}});
    GWPreprocessor pre;
    configure(pre, image);
    // The same image is input, output and thumbnail; at Amount 100 noise would otherwise change
    // visibly.
    e.processImage(work, work, work, pre);
    EXPECT_TRUE(samePixels(work, image));
}

}  // namespace
