// The multi-scale patch denoiser.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "denoise/fpbd.h"
#include "denoise_support.h"

namespace {

using namespace denoisetest;

TEST(FpbdDenoise, PyramidTablesAndWindow) {
    using Sizes = std::vector<std::pair<int, int>>;
    EXPECT_EQ(fpbdPyramidSizes(640, 480, 70.0f), (Sizes{{640, 480}, {448, 336}, {313, 235}, {219, 164}, {153, 115},
                                                        {107, 80}, {75, 56}, {52, 39}}));
    EXPECT_EQ(fpbdPyramidSizes(45, 200, 70.9f), (Sizes{{45, 200}}));
    const std::vector<float>& s = similarityTable();
    ASSERT_EQ(s.size(), 65536u);
    EXPECT_EQ(s[0], 1.0f);
    // a = 2 exactly at i = 1310.72: between 0.96 and 0.83 just after it.
    EXPECT_NEAR(s[1311], 0.96f - 0.13f * float(1311 * 100.0 / 65536.0 - 2.0), 1e-6);
    for (size_t i = 5899; i < s.size(); ++i) ASSERT_FLOAT_EQ(s[i], 0.0001f) << i;
    for (size_t i = 1; i < s.size(); ++i) ASSERT_LE(s[i], s[i - 1]);
    const float a8 = 1.9027972f;
    EXPECT_FLOAT_EQ(weightWindow()[8 * 17 + 8], 1.0f);
    EXPECT_NEAR(weightWindow()[0], std::exp(-2.0f * a8 * a8), 1e-6);
}

TEST(FpbdDenoise, SmallPlanesComeBackAndLargeValuesStayInTheTable) {
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const int w = 45, h = 30;
    std::vector<float> plane(size_t(w) * h), out(plane.size());
    for (float& v : plane) v = value(random);
    fpbd_denoise_gray(plane.data(), plane.data(), out.data(), w, h, 0.7f, 0.0f, 0.5f);
    for (size_t i = 0; i < plane.size(); ++i) ASSERT_NEAR(out[i], plane[i], 4e-6);
    // Values far above 1 give distances past the table's end.
    std::vector<float> bright(size_t(80) * 80);
    for (float& v : bright) v = 50.0f * value(random);
    std::vector<float> result(bright.size());
    fpbd_denoise_gray(bright.data(), bright.data(), result.data(), 80, 80, 0.7f, 0.0f, 0.5f);
    EXPECT_TRUE(allFinite(result));
}

TEST(FpbdDenoise, RaisesPsnrOnANoisyPhoto) {
    const Photo clean = loadCrop(kCoffeePath, 150, 40, 128, 96);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.03f, 21);
    Photo out = noisy;
    for (size_t i = 0; i < out.argb.size(); i += 4) out.argb[i] = 0.5f;
    fpbd_denoise(noisy.argb.data(), noisy.argb.data(), out.argb.data(), out.width, out.height, 0.7f, 0.0f, 0.3f);
    EXPECT_GE(psnr(clean, out), psnr(clean, noisy) + 2.0) << psnr(clean, out) << " vs " << psnr(clean, noisy);
    for (size_t i = 0; i < out.argb.size(); i += 4) ASSERT_EQ(out.argb[i], 0.5f);
}

TEST(FpbdDenoise, ColourOnlyKeepsTheLuma) {
    const Photo clean = loadCrop(kCoffeePath, 150, 40, 96, 80);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.03f, 22);
    for (float smoothing : {0.0f, 0.5f}) {
        Photo out = noisy;
        for (size_t i = 0; i < out.argb.size(); i += 4) out.argb[i] = 0.5f;
        fpbd_denoise_color_only(noisy.argb.data(), nullptr, out.argb.data(), out.width, out.height, 0.75f, smoothing,
                                0.0f, 0.01f, 0.28f, 0.3f, 0.3f);
        const std::vector<float> before = lumaPlane(noisy), after = lumaPlane(out);
        for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(after[i], before[i], 2e-3) << i;
        for (size_t i = 0; i < out.argb.size(); i += 4) ASSERT_EQ(out.argb[i], 0.5f);
    }
}

}  // namespace
