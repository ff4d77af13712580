// Block transforms and the DCT shrinkage denoiser.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "denoise/fdct.h"
#include "denoise_support.h"

namespace {

using namespace denoisetest;

std::vector<float> randomValues(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = value(random);
    return v;
}

TEST(BlockTransforms, DctBasisAndRoundTrips) {
    // Row 0 is the constant sqrt(1 / 8), and entry 8 starts row 1 with 0.5 * cos(pi / 16); for
    // size 16 the constant is sqrt(1 / 16) = 0.25.
    EXPECT_FLOAT_EQ(DCTbasis8()[3], 0.35355338f);
    EXPECT_FLOAT_EQ(DCTbasis8()[8], 0.49039263f);
    EXPECT_FLOAT_EQ(DCTbasis16()[7], 0.25f);
    for (int n : {8, 16}) {
        SCOPED_TRACE(n);
        const auto transform = [n](float* b, int flag) { n == 8 ? DCT2D8x8(b, flag) : DCT2D16x16(b, flag); };
        std::vector<float> block = randomValues(size_t(n * n), unsigned(n)), original = block;
        transform(block.data(), 1);
        // Slow reference: the direct double sum of the orthonormal DCT-II.
        for (int u : {0, 1, n - 1})
            for (int v : {0, 2, n - 1}) {
                double s = 0;
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < n; ++c)
                        s += original[size_t(r * n + c)] * std::cos((2 * r + 1) * u * M_PI / (2 * n)) *
                             std::cos((2 * c + 1) * v * M_PI / (2 * n));
                // Frequency 0 has the smaller factor in each direction; this makes the transform
                // orthonormal, so that the inverse needs no extra scaling.
                s *= (u ? std::sqrt(2.0 / n) : std::sqrt(1.0 / n)) * (v ? std::sqrt(2.0 / n) : std::sqrt(1.0 / n));
                EXPECT_NEAR(block[size_t(u * n + v)], s, 2e-6) << u << "," << v;
            }
        transform(block.data(), -1);
        for (size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(block[i], original[i], 1e-6);
        std::vector<float> flat(size_t(n * n), 0.25f);
        transform(flat.data(), 1);
        // The sum n * n * 0.25 is scaled by 1 / n, which leaves 2 for n = 8 and 4 for n = 16.
        EXPECT_NEAR(flat[0], 0.25f * float(n), 1e-6);
        for (size_t i = 1; i < flat.size(); ++i) ASSERT_NEAR(flat[i], 0.0f, 1e-6);
        // An invalid flag computes nothing.
        std::vector<float> kept = original;
        transform(kept.data(), 0);
        EXPECT_EQ(kept, original);
    }
}

TEST(BlockTransforms, WalshHadamard) {
    float pair[6] = {1.0f, 2.0f, 3.0f, 0.5f, 0.25f, -1.0f};
    // The six values are two entries of three interleaved channels, so value i pairs with value i
    // + 3: the first three results are sums, such as (1 + 0.5) * r, and the last three are
    // differences, such as (3 - -1) * r.
    walsh(pair, 2, 1);
    const float r = 1.0f / std::sqrt(2.0f);
    const float expected[6] = {1.5f * r, 2.25f * r, 2.0f * r, 0.5f * r, 1.75f * r, 4.0f * r};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(pair[i], expected[i], 1e-6);
    // Orthonormal and its own inverse (the dyadic-order matrix is symmetric).
    std::vector<float> block = randomValues(8 * 4 * 3, 5), original = block;
    walsh(block.data(), 8, 4);
    walsh(block.data(), 8, 4);
    for (size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(block[i], original[i], 1e-6);

    float v[4] = {1, 0, 0, 0};
    fwht_non_seq_non_norm(v, 4);
    // A single 1 spreads to all outputs without scaling, which is the unnormalised form.
    for (float x : v) EXPECT_EQ(x, 1.0f);
    std::vector<float> w = randomValues(16, 7), w0 = w;
    fwht_non_seq_non_norm(w.data(), 16);
    fwht_non_seq_non_norm(w.data(), 16);
    // Without normalisation, applying the transform twice multiplies by the length, here 16.
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], 16.0f * w0[i], 1e-5);
    float one = 3.0f;
    fwht_non_seq_non_norm(&one, 1);
    // Length 1 has no pairs to combine and must leave the value alone.
    EXPECT_EQ(one, 3.0f);
}

TEST(BlockTransforms, ZigzagOfAFourByFourBlock) {
    const Zigzag<4> zigzag;
    EXPECT_EQ(zigzag.n, 8);
    EXPECT_EQ(zigzag.size, 64);
    // Cells are numbered row * 4 + column, and the table stores the column first: entry 2 is cell
    // 4, so it holds {0, 1}. The path turns round at each diagonal.
    const int cells[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(zigzag.table[size_t(i)][0], cells[i] % 4) << i;
        EXPECT_EQ(zigzag.table[size_t(i)][1], cells[i] / 4) << i;
    }
    // The table keeps 64 entries even for a 4 x 4 block; the 48 past the block must be zero.
    for (size_t i = 16; i < 64; ++i) EXPECT_EQ(zigzag.table[i], (std::array<int32_t, 2>{0, 0}));
}

TEST(FdctDenoise, AmountZeroReturnsTheSourceAndKeepsAlpha) {
    const int w = 23, h = 17;
    // The values reach down to -1, so a filter that clamped its output at 0 would fail here.
    std::vector<float> src = randomValues(size_t(w) * h * 4, 9), dst(src.size(), 0.5f);
    fdct_denoise(src.data(), dst.data(), w, h, 0.0f);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(dst[i], i % 4 ? src[i] : 0.5f, 1e-5) << i;
    std::vector<float> plane = randomValues(size_t(w) * h, 10), out(plane.size());
    fdct_denoise_gray(plane.data(), out.data(), w, h, 0.0f);
    for (size_t i = 0; i < plane.size(); ++i) ASSERT_NEAR(out[i], plane[i], 1e-5);
}

TEST(FdctDenoise, ReproducibleDarkAreasKeepTheirLevelAndNoiseGoes) {
    const Photo clean = loadCrop(kCoffeePath, 180, 60, 96, 64);
    ASSERT_GT(clean.width, 0);
    const Photo noisy = withNoise(clean, 0.03f, 5);
    Photo a = noisy, b = noisy;
    fdct_denoise(noisy.argb.data(), a.argb.data(), a.width, a.height, 0.08f);
    fdct_denoise(noisy.argb.data(), b.argb.data(), b.width, b.height, 0.08f);
    EXPECT_EQ(a.argb, b.argb);
    EXPECT_GE(psnr(clean, a), psnr(clean, noisy) + 3.0);
    // At amount 1, far above the 0.08 used on the photo, a constant plane must still keep its
    // level: the shrinkage may not touch the mean.
    const std::vector<float> dark(40 * 30, 0.01f);
    std::vector<float> out(dark.size());
    fdct_denoise_gray(dark.data(), out.data(), 40, 30, 1.0f);
    for (float v : out) ASSERT_NEAR(v, 0.01f, 1e-6);
}

}  // namespace

#include "denoise/opencl/dct_gcl.h"

namespace {

// The device's DCT of every position equals the host's per-position DCT, bit for bit up to
// rounding (1e-6); positions without a whole patch hold zeros, never unwritten memory.
TEST(OpenCLDct, EveryPositionMatchesTheHostForm) {
    const int w = 20, h = 10;
    const std::vector<float> plane = randomValues(size_t(w) * h, 12);
    // There are 64 coefficients per pixel position. The host buffer starts at 0 because its
    // per-position form leaves positions without a whole patch alone; the device buffer starts at
    // -5 so that anything the kernel skips is noticed.
    std::vector<float> host(size_t(w) * h * 64, 0.0f), device(host.size(), -5.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) DCT2D8x8(x, y, plane.data(), host.data(), unsigned(w), unsigned(h));
    ASSERT_TRUE(GW_DCT8x8(plane.data(), device.data(), w, h));
    for (size_t i = 0; i < host.size(); ++i) ASSERT_NEAR(device[i], host[i], 1e-6) << i;
    // The position x = width - 8 is not a patch of the per-position form.
    EXPECT_EQ(host[(size_t(1) * w + (w - 8)) * 64], 0.0f);
    // And the inverse gives the patches back.
    std::vector<float> blocks(host.begin() + (size_t(1) * w + 3) * 64, host.begin() + (size_t(1) * w + 5) * 64);
    GW_iDCT8x8(blocks.data(), 2);
    for (int b = 0; b < 2; ++b)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                ASSERT_NEAR(blocks[size_t(b) * 64 + size_t(r) * 8 + c], plane[size_t(1 + r) * w + 3 + b + c], 1e-6);
}

}  // namespace
