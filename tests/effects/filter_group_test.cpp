/*
 * Checks the filter effect against a reference computed here with the guided filter kernel. The
 * effect adds a second image's fine detail, that image minus its own smoothed base, to the
 * processed one. The detail comes from the denoised image if the preprocessor holds one, else from
 * the blend image. configure must therefore run first, and a denoised image has to be filled
 * before the effect runs.
 */
#include <gtest/gtest.h>

#include "effects/filter/GWHMSFilterEffect.h"
#include "effects_ii_support.h"
#include "kernels/buffers.h"
#include "kernels/guided_filter.h"

using namespace effects_ii;

namespace {

GWImagePtr runFilter(const GWImagePtr& image, GWPreprocessor& pre, float amount) {
    GWHMSFilterEffect e;
    setValues(e, {{"GWHMSFilterEffect_Amount", amount}});
    return runInPlace(e, image, pre);
}

// What amount 100 gives with Raduis 20 and Eps 20: clamp01(x + r - base(r)), base radius 5, eps 0.2.
std::vector<float> transferred(const GWImagePtr& image, const GWImagePtr& reference) {
    const uint64_t w = image->imageWidth(), h = image->imageHeight();
    // The base is smoothed from the reference alone; the image never enters the kernel. Every
    // fourth float, starting at 0, is alpha and keeps the image's value.
    grfx::AlignedImage base{int64_t(w), int64_t(h)};
    guided_filter_argb_fast(reference->data(), base.data(), w, h, 5.0f, 0.2f);
    std::vector<float> out(w * h * 4);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = i % 4 == 0 ? image->data()[i]
                            : std::clamp(image->data()[i] + reference->data()[i] - base.data()[i], 0.0f, 1.0f);
    return out;
}

TEST(HMSFilterEffect, TransfersTheDenoisedImagesDetailByAmount) {
    auto image = uniformImage(96, 64, {0.6f, 0.4f, 0.5f, 0.3f});
    auto blend = noiseImage(96, 64, 0.3f, 0.5f);
    GWPreprocessor pre;
    configure(pre, image, blend);
    auto denoised = pre.cachedImageForKey(GWDenoisedColorPixelsKey, true);
    ASSERT_TRUE(denoised);
    // Overwrites the cached image in place, 16 bytes a pixel for four floats. Its noise differs
    // from the blend's, so reading the blend instead would miss the expected values.
    std::memcpy(denoised->data(), noiseImage(96, 64, 0.1f, 0.9f)->data(), 96 * 64 * 16);

    const auto full = transferred(image, denoised);
    for (float amount : {0.0f, 50.0f, 100.0f}) {
        auto out = runFilter(image, pre, amount);
        for (size_t i = 0; i < full.size(); ++i) {
            const float x = image->data()[i];
            // Amount is a linear mix: at 50 a value of 0.4 whose full result is 0.6 must come out
            // as 0.5.
            ASSERT_NEAR(out->data()[i], x + (full[i] - x) * amount / 100.0f, 1e-6f) << amount;
        }
    }
    // At 0 the pixels must match exactly, without the tolerance used above.
    EXPECT_TRUE(samePixels(runFilter(image, pre, 0), image));
}

TEST(HMSFilterEffect, UsesTheBlendImageWhenNoDenoisedImageWasKept) {
    auto image = noiseImage(80, 60, 0.2f, 0.6f);
    auto blend = noiseImage(80, 60, 0.0f, 1.0f);
    GWPreprocessor pre;
    configure(pre, image, blend);
    auto out = runFilter(image, pre, 100);
    const auto expected = transferred(image, blend);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(out->data()[i], expected[i], 1e-6f);
}

TEST(HMSFilterEffect, AFlatReferenceAddsNothing) {
    auto image = noiseImage(64, 64);
    // Smoothing a constant gives the constant back, so the detail is 0.3 - 0.3 = 0 and full amount
    // leaves the image as it was.
    auto flat = uniformImage(64, 64, {1, 0.3f, 0.6f, 0.9f});
    GWPreprocessor pre;
    configure(pre, image, flat);
    EXPECT_LT(maxAbsDifference(runFilter(image, pre, 100), image), 1e-6f);
}

}  // namespace
