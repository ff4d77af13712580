// The multi-scale patch denoiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "denoise/fpbd.h"
#include "denoise_support.h"

namespace {

using namespace denoisetest;

TEST(FpbdDenoise, PyramidTablesAndWindow) {
    using Sizes = std::vector<std::pair<int, int>>;
    // Every level is scaled from the full size and then cut to an integer, not from the level
    // before: 640 * 0.7^6 = 75.3 gives 75, whereas 107 * 0.7 would give 74. The next level would
    // be 27 high and is dropped.
    EXPECT_EQ(fpbdPyramidSizes(640, 480, 70.0f), (Sizes{{640, 480}, {448, 336}, {313, 235}, {219, 164}, {153, 115},
                                                        {107, 80}, {75, 56}, {52, 39}}));
    // 45 * 0.709 = 31.9 is cut to 31, too small for a level, so the full size stands alone.
    EXPECT_EQ(fpbdPyramidSizes(45, 200, 70.9f), (Sizes{{45, 200}}));
    const std::vector<float>& s = similarityTable();
    ASSERT_EQ(s.size(), 65536u);
    EXPECT_EQ(s[0], 1.0f);
    // a = 2 exactly at i = 1310.72: between 0.96 and 0.83 just after it.
    EXPECT_NEAR(s[1311], 0.96f - 0.13f * float(1311 * 100.0 / 65536.0 - 2.0), 1e-6);
    // Entry i stands for 100 * i / 65536, which passes 9 at 5899. From there the weight stays at a
    // small positive value instead of 0, so a sum of weights cannot vanish.
    for (size_t i = 5899; i < s.size(); ++i) ASSERT_FLOAT_EQ(s[i], 0.0001f) << i;
    for (size_t i = 1; i < s.size(); ++i) ASSERT_LE(s[i], s[i - 1]);
    const float a8 = 1.9027972f;
    EXPECT_FLOAT_EQ(weightWindow()[8 * 17 + 8], 1.0f);
    // The corner is 8 pixels off in both directions, and each contributes exp(-a8 * a8); the
    // centre has weight 1.
    EXPECT_NEAR(weightWindow()[0], std::exp(-2.0f * a8 * a8), 1e-6);
}

TEST(FpbdDenoise, SmallPlanesComeBackAndLargeValuesStayInTheTable) {
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const int w = 45, h = 30;
    std::vector<float> plane(size_t(w) * h), out(plane.size());
    for (float& v : plane) v = value(random);
    // With 30 rows the plane is already below the side of 31 that the pyramid refuses above. There
    // is no coarser level to choose, and averaging the overlapping patches of the plane itself
    // gives it back up to rounding.
    fpbd_denoise_gray(plane.data(), plane.data(), out.data(), w, h, 0.7f, 0.0f, 0.5f);
    for (size_t i = 0; i < plane.size(); ++i) ASSERT_NEAR(out[i], plane[i], 4e-6);
    // Values far above 1 give distances past the table's end.
    std::vector<float> bright(size_t(80) * 80);
    // Differences of up to 50 square to 2500, while a distance of 1 already reaches the end of the
    // table.
    for (float& v : bright) v = 50.0f * value(random);
    std::vector<float> result(bright.size());
    fpbd_denoise_gray(bright.data(), bright.data(), result.data(), 80, 80, 0.7f, 0.0f, 0.5f);
    EXPECT_TRUE(allFinite(result));
}

// processImage straight from its definition: one accumulator for the whole plane, references
// in row order, sums in double.
std::vector<float> referenceProcess(const std::vector<float>& in, int W, int H, float percentage, float sigma) {
    auto plane = std::make_shared<image_t>(W, H);
    plane->data = in;
    std::vector<image_ptr> pyramid{plane};
    // The size list begins with the full size, which is in the pyramid already.
    for (const auto& [w, h] : fpbdPyramidSizes(W, H, percentage))
        if (w != W || h != H) pyramid.push_back(plane->downsample(w, h));
    std::vector<double> sum(in.size()), weight(in.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::vector<std::vector<float>> patches;
            std::vector<float> weights;
            float best = 10000.0f;
            size_t chosen = 0;
            for (size_t L = 0; L < pyramid.size(); ++L) {
                const image_t& level = *pyramid[L];
                // Maps the pixel to the same relative place in the level: x = 49 of 50 becomes 35
                // * 49 / 50 = 34 in a level 35 wide.
                const int cx = level.width * x / W, cy = level.height * y / H;
                std::vector<float> patch;
                for (int dy = -8; dy <= 8; ++dy)
                    for (int dx = -8; dx <= 8; ++dx)
                        patch.push_back(level.at(std::clamp(cx + dx, 0, level.width - 1), std::clamp(cy + dy, 0, level.height - 1)));
                float d = 0.0f;  // level 0 is the reference itself: weight 1, never chosen by d
                for (size_t i = 0; L > 0 && i < patch.size(); ++i)
                    d += (patch[i] - patches.front()[i]) * (patch[i] - patches.front()[i]);
                patches.push_back(patch);
                // The factor is 1 / 289, which turns the sum over the 17 x 17 patch into a mean
                // square.
                d *= 0.0034602077f;
                // A distance of 0.02 gives index 1310, a weight of about 0.96; the min keeps large
                // distances inside the table.
                weights.push_back(L == 0 ? 1.0f : similarityTable()[std::min<size_t>(size_t(d * 65534.0f), 65535)]);
                // The strict comparison keeps the finer level on a tie.
                if (L > 0 && d < best) best = d, chosen = L;
            }
            // Written as a negation so that a NaN sigma also falls back to the pixel's own patch.
            // For sigma 0.5 the limit is 0.25.
            if (!(best <= sigma * sigma)) chosen = 0;
            for (int dy = -8; dy <= 8; ++dy)
                for (int dx = -8; dx <= 8; ++dx) {
                    const int px = x + dx, py = y + dy;
                    if (px < 0 || py < 0 || px >= W || py >= H) continue;
                    // The whole chosen patch is pasted, not just its centre, so an inner pixel
                    // averages 289 overlapping patches.
                    const double w = double(weights[chosen]) * weightWindow()[(dy + 8) * 17 + dx + 8];
                    sum[size_t(py) * W + px] += patches[chosen][size_t((dy + 8) * 17 + dx + 8)] * w;
                    weight[size_t(py) * W + px] += w;
                }
        }
    std::vector<float> out(in.size());
    // The weight is above 0 for every pixel, since its own patch is added with window value 1 and
    // a table weight of at least 0.0001.
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(sum[i] / weight[i]);
    return out;
}

// A plane taller than the rows the accumulator holds at once (it works down the plane in
// strips) gives what the whole-plane definition gives.
TEST(FpbdDenoise, StripsOfATallPlaneMatchTheWholePlaneDefinition) {
    // Width 50 leaves one coarser level, 35 x 434, as the next would be 24 wide.
    const int W = 50, H = 620;
    std::mt19937 random(12);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> in(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) in[size_t(y) * W + x] = 0.3f + 0.4f * float((x / 7 + y / 11) % 2) + noise(random);
    const std::vector<float> expected = referenceProcess(in, W, H, 70.0f, 0.5f);
    auto plane = std::make_shared<image_t>(W, H);
    plane->data = in;
    // Works in place on the plane's data; the untouched copy in "in" is what the change is
    // measured against below.
    processImage(plane, 70.0f, 0.5f, 1.0f);
    double changed = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(plane->data[i], expected[i], 1e-5) << i % W << "," << i / W;
        changed = std::max(changed, double(std::fabs(expected[i] - in[i])));
    }
    EXPECT_GT(changed, 0.01);  // the coarser level was chosen: the case says something
}

TEST(FpbdDenoise, RaisesPsnrOnANoisyPhoto) {
    const Photo clean = loadCrop(kCoffeePath, 150, 40, 128, 96);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.03f, 21);
    Photo out = noisy;
    // The noisy alpha is 1, so 0.5 tells an untouched alpha from a copied one; psnr skips alpha
    // and would not notice.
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
        // The null second image must be accepted here, where other calls pass the source again.
        fpbd_denoise_color_only(noisy.argb.data(), nullptr, out.argb.data(), out.width, out.height, 0.75f, smoothing,
                                0.0f, 0.01f, 0.28f, 0.3f, 0.3f);
        const std::vector<float> before = lumaPlane(noisy), after = lumaPlane(out);
        // The colours may move as long as the weighted sum stays: raising red by 0.1 adds 0.0299
        // to the luma, which green and blue have to take back. The tolerance is about half an
        // 8-bit step.
        for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(after[i], before[i], 2e-3) << i;
        for (size_t i = 0; i < out.argb.size(); i += 4) ASSERT_EQ(out.argb[i], 0.5f);
    }
}

}  // namespace
