// The fast block-matching denoiser.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "denoise/fbm3d.h"
#include "denoise_support.h"

namespace {

using namespace denoisetest;

TEST(Fbm3dDenoise, AmountZeroGivesTheSourceBackAndAlphaStays) {
    const int w = 21, h = 13;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> src(size_t(w) * h * 4), dst(src.size(), 0.75f);
    for (float& v : src) v = value(random);
    fbm3d_denoise(src.data(), dst.data(), w, h, 0.0f);
    // The 0.75 left in every fourth element shows that alpha is neither copied from the source nor
    // computed.
    for (size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(dst[i], i % 4 ? src[i] : 0.75f, 1e-5) << i;
}

TEST(Fbm3dDenoise, TinyImagesAreCopiedAndFlatOnesStayFlat) {
    // With a side of 1 or 2 the colours must come back exactly, even at amount 0.5, while alpha in
    // dst stays at its -1.
    for (const auto [w, h] : {std::pair{1, 1}, std::pair{2, 7}, std::pair{9, 2}}) {
        std::vector<float> src(size_t(w) * h * 4, 0.3f), dst(src.size(), -1.0f);
        fbm3d_denoise(src.data(), dst.data(), w, h, 0.5f);
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], i % 4 ? 0.3f : -1.0f);
    }
    // A flat image has nothing but its mean to lose, so shrinking the mean along with the detail
    // would show as a drop below 0.02.
    std::vector<float> flat(size_t(12) * 10 * 4, 0.02f), out(flat.size());
    fbm3d_denoise(flat.data(), out.data(), 12, 10, 0.5f);
    for (size_t i = 0; i < out.size(); ++i)
        if (i % 4) ASSERT_NEAR(out[i], 0.02f, 1e-5);
}

TEST(Fbm3dDenoise, PatchesFartherThanOneWeighNothingAndThePixelKeepsItsValue) {
    // Values spread over 0 ... 20: every patch distance is far above 1, so the weight 1 - d of
    // every group member is clamped to 0 and no pixel gets a sample; each keeps its source
    // value instead of 0 / 0 or a sign-flipped sum.
    const int w = 17, h = 14;
    // Two independent values from this range differ by 400 / 6, about 67, in mean square.
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(0.0f, 20.0f);
    std::vector<float> src(size_t(w) * h * 4), dst(src.size(), -1.0f);
    for (float& v : src) v = value(random);
    fbm3d_denoise(src.data(), dst.data(), w, h, 0.3f);
    // Exact equality holds because the source value is kept as it is, not rebuilt from a
    // transform.
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst[i], i % 4 ? src[i] : -1.0f) << i;
}

TEST(Fbm3dDenoise, RaisesPsnrOnANoisyPhotoAndRepeatsItself) {
    const Photo clean = loadCrop(kCoffeePath, 180, 60, 64, 48);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.03f, 8);
    Photo a = noisy, b = noisy;
    fbm3d_denoise(noisy.argb.data(), a.argb.data(), a.width, a.height, 0.3f);
    fbm3d_denoise(noisy.argb.data(), b.argb.data(), b.width, b.height, 0.3f);
    // Bitwise equality over two runs on the same input catches results that depend on thread
    // timing or on unwritten memory.
    EXPECT_EQ(a.argb, b.argb);
    // Sigma 0.03 puts the noisy photo near 30.5 dB, so the result has to reach about 33.5 dB.
    EXPECT_GE(psnr(clean, a), psnr(clean, noisy) + 3.0) << psnr(clean, a) << " vs " << psnr(clean, noisy);
}

}  // namespace
