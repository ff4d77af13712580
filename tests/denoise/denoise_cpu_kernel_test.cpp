// The CPU kernels against slow references and invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "denoise/cpu/denoise_context_cpu.h"
#include "denoise/cpu/denoise_cpu_kernel.h"

namespace {

// Pixels are row-major in [0, 1). The fixed seed gives the same tile on every run, so a failure
// can be reproduced.
std::vector<float> randomTile(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> tile(size_t(w) * h);
    for (float& v : tile) v = value(random);
    return tile;
}

TEST(DenoiseCpuKernels, KaiserTableIsTheRoundedOuterProduct) {
    // w(n) = I0(beta sqrt(1 - (2n / (N - 1) - 1)^2)) / I0(beta), beta = 2, N = 8.
    double w[8];
    for (int n = 0; n < 8; ++n) {
        // Maps n = 0..7 onto -1..1. At both ends the root is 0 and I0(0) = 1, so w[0] = 1 / I0(2),
        // about 0.4387, and the corner weight is 0.4387 squared, which rounds to 0.1924.
        const double t = 2.0 * n / 7.0 - 1.0;
        w[n] = std::cyl_bessel_i(0.0, 2.0 * std::sqrt(1.0 - t * t)) / std::cyl_bessel_i(0.0, 2.0);
    }
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_NEAR(kaiser_window[r * 8 + c], std::round(w[r] * w[c] * 1e4) / 1e4, 1e-6) << r << "," << c;
}

TEST(DenoiseCpuKernels, WalshIsOrthonormalAndItsOwnInverse) {
    // The copy is taken before the transform because walsh works in place.
    std::vector<float> block = randomTile(8, 8, 3), original = block;
    walsh<8>(block.data());
    double energyIn = 0, energyOut = 0;
    for (int i = 0; i < 64; ++i) energyIn += original[i] * original[i], energyOut += block[i] * block[i];
    EXPECT_NEAR(energyIn, energyOut, 1e-4);
    // Coefficient 0 is the mean times 8.
    EXPECT_NEAR(block[0], std::accumulate(original.begin(), original.end(), 0.0) / 8.0, 1e-5);
    walsh<8>(block.data());
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(block[i], original[i], 1e-6);

    // fwht16 is not normalised, unlike walsh: an impulse becomes sixteen ones and a second pass
    // returns 16 times the input. The values are small whole numbers, exact in float, so plain
    // equality holds.
    float v[16] = {1};
    fwht16(v);
    for (float x : v) EXPECT_EQ(x, 1.0f);
    fwht16(v);
    EXPECT_EQ(v[0], 16.0f);
}

TEST(DenoiseCpuKernels, DenseDctMatchesTheDirectFormulaAndInverts) {
    const int w = 20, h = 17;
    const std::vector<float> image = randomTile(w, h, 5);
    std::vector<float> dct(size_t(w) * h * 64);
    _dct_CPU(image.data(), dct.data(), w, h);
    // Samples the first, an inner and the last position where a whole 8x8 patch fits: x = 12 and y
    // = 9 for this 20x17 image.
    for (int y : {0, 4, h - 8})
        for (int x : {0, 7, w - 8}) {
            for (int u = 0; u < 8; ++u)
                for (int v = 0; v < 8; ++v) {
                    double s = 0;
                    for (int r = 0; r < 8; ++r)
                        for (int c = 0; c < 8; ++c)
                            s += image[size_t(y + r) * w + x + c] * std::cos((2 * c + 1) * v * M_PI / 16) *
                                 std::cos((2 * r + 1) * u * M_PI / 16);
                    // Orthonormal DCT-II scaling. For u = v = 0 the factor is 1/8, so the first
                    // coefficient is 8 times the patch mean.
                    s *= (u ? 0.5 : std::sqrt(0.125)) * (v ? 0.5 : std::sqrt(0.125));
                    ASSERT_NEAR(dct[(size_t(y) * w + x) * 64 + u * 8 + v], s, 1e-5) << x << "," << y;
                }
            // The inverse overwrites its buffer, so it runs on a copy and dct stays intact for the
            // next position.
            std::vector<float> patch(dct.begin() + long((size_t(y) * w + x) * 64),
                                     dct.begin() + long((size_t(y) * w + x) * 64 + 64));
            _idct_CPU(patch.data(), 1, 1);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) EXPECT_NEAR(patch[r * 8 + c], image[size_t(y + r) * w + x + c], 1e-5);
        }
}

// Slow reference: every candidate of the window, stably sorted by distance, first 15.
TEST(DenoiseCpuKernels, MatchingRanksLikeAStableSort) {
    const int w = 45, h = 41;
    std::vector<float> image = randomTile(w, h, 9);
    // Repeated content makes equal distances, so the tie order shows.
    for (int y = 0; y < h; ++y)
        for (int x = 20; x < w; ++x) image[size_t(y) * w + x] = image[size_t(y) * w + x - 10];
    std::vector<unsigned> xs, ys;
    DenoiseContextCPU c;
    // The second argument counts the columns where a patch can start: 45 + 1 - 8 = 38, which are 0
    // to 37.
    c.ind_initialize(xs, unsigned(w + 1 - 8), 8, 5);
    c.ind_initialize(ys, unsigned(h + 1 - 8), 8, 5);
    const int nx = int(xs.size()), ny = int(ys.size());
    std::vector<unsigned> matches(size_t(nx) * ny * 16);
    _denoise_BM_CPU(xs.data(), ys.data(), nx, ny, image.data(), w, h, 0.0f, matches.data());
    for (int yi = 0; yi < ny; ++yi)
        for (int xi = 0; xi < nx; ++xi) {
            const int X = int(xs[xi]), Y = int(ys[yi]);
            struct Candidate {
                float d;
                int order;
                unsigned pos;
            };
            std::vector<Candidate> all;
            int order = 0;
            // The push order is the tie order the kernel must follow: bands of four rows, then
            // columns, then the rows inside the band. Reordering these loops changes the expected
            // groups.
            for (int q = 0; q < 4; ++q)
                for (int dx = -8; dx < 8; ++dx)
                    for (int m = 0; m < 4; ++m, ++order) {
                        // Row offsets run from -8 (q = 0, m = 0) to 7 (q = 3, m = 3), the same
                        // span as dx. Nothing is clamped here, so each reference must lie at least
                        // 8 pixels from the top and left and leave room for offset 7 plus a patch.
                        const int x = X + dx, y = Y + 4 * q + m - 8;
                        float d = 0;
                        for (int r = 0; r < 8; ++r)
                            for (int col = 0; col < 8; ++col) {
                                const float e = image[size_t(Y + r) * w + X + col] - image[size_t(y + r) * w + x + col];
                                // Identical patches add the same terms in the same order, so their
                                // distances tie exactly even in float.
                                d += e * e;
                            }
                        all.push_back({d, order, unsigned(y * w + x)});
                    }
            std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.d < b.d; });
            const unsigned* group = &matches[(size_t(yi) * nx + xi) * 16];
            ASSERT_EQ(group[0], unsigned(Y * w + X));
            // Slot 0 is the reference itself. The reference is also a candidate, with distance 0,
            // so it is expected again among the ranked slots.
            for (int i = 1; i < 16; ++i) ASSERT_EQ(group[i], all[size_t(i - 1)].pos) << xi << "," << yi << " slot " << i;
        }
}

// Runs one tile through the CPU context.
std::vector<float> denoiseTile(DenoiseContextCPU& c, const std::vector<float>& tile, int w, int h, float amount) {
    c.prepare_denoise(w, h);
    c.image = tile;
    c.blocks_match(0.03844675f);
    // Filtering starts from the unmodified tile, whatever matching left in the image.
    c.image = tile;
    c.apply_denoise(c.sigma, amount * 100.0f);
    return c.image;
}

TEST(DenoiseCpuContext, AmountZeroGivesTheTileBack) {
    DenoiseContextCPU c;
    const int w = 57, h = 45;
    const std::vector<float> tile = randomTile(w, h, 11);
    const std::vector<float> out = denoiseTile(c, tile, w, h, 0.0f);
    // The 16-pixel border is not checked, since pixels near the edge may be covered by few patches
    // or none.
    for (int y = 16; y < h - 16; ++y)
        for (int x = 16; x < w - 16; ++x) EXPECT_NEAR(out[size_t(y) * w + x], tile[size_t(y) * w + x], 1e-5);
}

// A flat dark patch must keep its level: the group's mean is never thresholded away.
TEST(DenoiseCpuContext, DeepShadowsKeepTheirLevel) {
    DenoiseContextCPU c;
    const int w = 48, h = 48;
    // A flat tile leaves one nonzero DCT coefficient per patch, 8 times the level, so 0.032 for
    // 0.004. Full strength must not remove even that.
    for (float level : {0.004f, 0.02f, 0.5f}) {
        const std::vector<float> tile(size_t(w) * h, level);
        const std::vector<float> out = denoiseTile(c, tile, w, h, 1.0f);
        for (int y = 16; y < h - 16; ++y)
            for (int x = 16; x < w - 16; ++x) ASSERT_NEAR(out[size_t(y) * w + x], level, 1e-5) << level;
    }
}

// A closing grid row one pixel after its predecessor overlaps a row of the same pass; the
// result must not depend on the order the threads run in.
TEST(DenoiseCpuContext, AggregationIsDeterministicWithAClosingRow) {
    const int w = 120, h = 545;
    const std::vector<float> tile = randomTile(w, h, 13);
    DenoiseContextCPU c;
    const std::vector<float> first = denoiseTile(c, tile, w, h, 0.3f);
    // Guards the premise: 529 = 545 - 16 is the closing row. If the grid rule changes, the height
    // must be chosen again.
    ASSERT_EQ(c.ys.back(), 529u);
    for (int run = 0; run < 2; ++run) {
        DenoiseContextCPU again;
        // The comparison is exact on purpose. Float addition depends on its order, so a change in
        // the order of sums could show up in the last bits.
        ASSERT_EQ(denoiseTile(again, tile, w, h, 0.3f), first) << run;
    }
    // And it equals a serial sum: one reference at a time over the same groups.
    c.prepare_denoise(w, h);
    c.image = tile;
    c.blocks_match(0.0f);
    // Each reference owns 1024 floats, 16 patches of 64. In acc each pixel has a pair: the
    // weighted sum, then the sum of weights.
    std::vector<float> dct(size_t(w) * h * 64), stacks(c.xs.size() * c.ys.size() * 1024), acc(size_t(w) * h * 2, 0.0f);
    const int nx = int(c.xs.size()), ny = int(c.ys.size());
    _dct_CPU(tile.data(), dct.data(), w, h);
    // Strength 30 matches the amount 0.3 that denoiseTile scales by 100.
    _denoise_stack_dct_CPU(nullptr, nullptr, nx, ny, c.matches.data(), stacks.data(), dct.data(), nullptr, w, h,
                           c.sigma, 30.0f);
    _idct_CPU(stacks.data(), 16 * nx, ny);
    for (size_t r = 0; r < size_t(nx) * ny; ++r)
        for (int m = 0; m < 16; ++m) {
            const unsigned pos = c.matches[r * 16 + m];
            for (int i = 0; i < 64; ++i) {
                // Turns index i of a patch into a pixel: i = 10 is row 1, column 2, so pos + 120 +
                // 2.
                const size_t p = pos + size_t(i / 8) * w + size_t(i % 8);
                acc[2 * p] += stacks[r * 1024 + size_t(m) * 64 + i] * kaiser_window[i];
                acc[2 * p + 1] += kaiser_window[i];
            }
        }
    for (int y = 16; y < h - 16; ++y)
        for (int x = 16; x < w - 16; ++x) {
            const size_t p = size_t(y) * w + x;
            // Dividing by the summed weights normalises the overlap. The tolerance allows for a
            // different summing order.
            ASSERT_NEAR(first[p], acc[2 * p] / acc[2 * p + 1], 1e-5) << x << "," << y;
        }
}

TEST(DenoiseCpuContext, AGroupOfOnePositionFiltersToOnePatch) {
    const int w = 40, h = 40;
    const std::vector<float> image = randomTile(w, h, 17);
    std::vector<float> dct(size_t(w) * h * 64), stacks(1024);
    _dct_CPU(image.data(), dct.data(), w, h);
    const unsigned pos = 9u * w + 11u;
    // All sixteen members are the patch at x = 11, y = 9. Equal inputs leave no difference across
    // the group, so the filtered patches must agree bit for bit.
    std::vector<unsigned> group(16, pos);
    _denoise_stack_dct_CPU(nullptr, nullptr, 1, 1, group.data(), stacks.data(), dct.data(), nullptr, w, h,
                           0.010588235f, 50.0f);
    _idct_CPU(stacks.data(), 16, 1);
    for (int m = 1; m < 16; ++m)
        for (int i = 0; i < 64; ++i) EXPECT_EQ(stacks[size_t(m) * 64 + i], stacks[size_t(i)]);
}

}  // namespace
