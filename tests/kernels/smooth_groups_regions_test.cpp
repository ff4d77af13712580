#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "argb_images.h"
#include "kernels/smooth_groups.h"

namespace {
using argb_images::Image;

std::vector<float> alphas(const Image& im) {
    std::vector<float> a;
    for (size_t i = 0; i < im.size(); i += 4) a.push_back(im[i]);
    return a;
}

// Gray pixels of the given luma (R = G = B).
void setGray(Image& im, int w, int x, int y, float v) {
    for (int c = 1; c < 4; ++c) im[(size_t(y) * w + x) * 4 + c] = v;
}
}  // namespace

TEST(SmoothGroup, UniformImageIsOneGroup) {
    // 60 x 60 = 3600 pixels: large enough for minArea 2000; RGB of dst untouched.
    const Image src = argb_images::uniform(60, 60, 0.4f, 0.4f, 0.4f);
    Image dst = argb_images::uniform(60, 60, 0.1f, 0.2f, 0.3f, 0.5f);
    smoothGroup(src.data(), dst.data(), 60, 60, 2000, 2000, 0.001f);
    for (size_t i = 0; i < dst.size(); i += 4) {
        ASSERT_EQ(dst[i], 1.0f);
        ASSERT_EQ(dst[i + 1], 0.1f);
        ASSERT_EQ(dst[i + 3], 0.3f);
    }
    // 40 x 40 = 1600 is too small for a group but, as one hole of 1600 <= maxHole, counts.
    const Image small = argb_images::uniform(40, 40, 0.4f, 0.4f, 0.4f);
    Image out(small.size());
    smoothGroup(small.data(), out.data(), 40, 40, 2000, 2000, 0.001f);
    for (float a : alphas(out)) ASSERT_EQ(a, 1.0f);
    smoothGroup(small.data(), out.data(), 40, 40, 2000, 1599, 0.001f);
    for (float a : alphas(out)) ASSERT_EQ(a, 0.0f);
}

TEST(SmoothGroup, ThresholdZeroJoinsOnlyEqualEightNeighbours) {
    // A bright diagonal splits a 4 x 4 image into two triangles that touch only at corners.
    const int w = 4, h = 4;
    Image src = argb_images::uniform(w, h, 0.2f, 0.2f, 0.2f);
    for (int i = 0; i < 4; ++i) setGray(src, w, i, i, 0.7f);  // the diagonal
    Image dst(src.size());
    // Diagonal steps join: the diagonal is one group of 4 and the two triangles, touching at
    // their corners, one group of 12.
    smoothGroup(src.data(), dst.data(), w, h, 4, 0, 0.0f);
    for (float a : alphas(dst)) ASSERT_EQ(a, 1.0f);
    smoothGroup(src.data(), dst.data(), w, h, 5, 0, 0.0f);
    const std::vector<float> a = alphas(dst);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(a[size_t(y) * w + x], x == y ? 0.0f : 1.0f) << x << "," << y;
    // A step just above the threshold splits; at the threshold it joins (the square compares).
    Image step = argb_images::uniform(w, h, 0.2f, 0.2f, 0.2f);
    for (int y = 0; y < h; ++y) setGray(step, w, 3, y, 0.25f);
    smoothGroup(step.data(), dst.data(), w, h, 12, 0, 0.049f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(dst[(size_t(y) * w + x) * 4], x == 3 ? 0.0f : 1.0f);
    smoothGroup(step.data(), dst.data(), w, h, 13, 0, 0.0501f);
    for (float v : alphas(dst)) EXPECT_EQ(v, 1.0f);
}

TEST(SmoothGroup, TexturedPatchesInAFlatField) {
    // 100 x 100 flat field with a noisy patch: a 50 x 50 patch (2500 > maxHole) stays 0 inside,
    // a 30 x 30 patch (900 <= maxHole) becomes 1.
    for (int side : {50, 30}) {
        const int w = 100, h = 100;
        Image src = argb_images::uniform(w, h, 0.5f, 0.5f, 0.5f);
        std::mt19937 rng(side);
        for (int y = 20; y < 20 + side; ++y)
            for (int x = 20; x < 20 + side; ++x) setGray(src, w, x, y, float(rng() % 2) * 0.8f + 0.1f * ((x + y) % 2));
        Image dst(src.size());
        smoothGroup(src.data(), dst.data(), w, h, 2000, 2000, 0.01f);
        const std::vector<float> a = alphas(dst);
        EXPECT_EQ(a[0], 1.0f);
        EXPECT_EQ(a[size_t(99) * w + 99], 1.0f);
        EXPECT_EQ(a[size_t(20 + side / 2) * w + 20 + side / 2], side == 50 ? 0.0f : 1.0f) << side;
    }
}

TEST(RegionKernels, ValidatePixelsLooksAtColourOnly) {
    Image im = argb_images::uniform(3, 2, 0.1f, 0.2f, 0.3f);
    EXPECT_TRUE(validatePixelsARGBFFFF(im.data(), 3, 2));
    im[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(validatePixelsARGBFFFF(im.data(), 3, 2));
    im[4 * 5 + 3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(validatePixelsARGBFFFF(im.data(), 3, 2));
}

TEST(RegionKernels, LeastSquaresAndContrastOfAnEvenSpread) {
    double line[256], a = 0, b = 0;
    for (int i = 0; i < 256; ++i) line[i] = 0.25 + 0.003 * i;
    LinearLeastSquares(line, &a, &b);
    EXPECT_NEAR(a, 0.25, 1e-12);
    EXPECT_NEAR(b, 0.003, 1e-12);
    EXPECT_NEAR(RootMeanSquare(line, a, b), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(HistogramPredicted(a, b, 10.0), a + 10.0 * b);

    // Every grey value 0..255 once per row: the cumulative histogram is (i + 1) / 256, a line.
    const int w = 256, h = 2;
    Image even(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setGray(even, w, x, y, (x + 0.5f) / 255.0f), even[(size_t(y) * w + x) * 4] = 1;
    EXPECT_NEAR(_estimate_image_contrast_argb(even.data(), w, h), 0.0f, 1e-6f);
    // All pixels in one bin: a step, far from any line.
    const Image flat = argb_images::uniform(w, h, 0.5f, 0.5f, 0.5f);
    EXPECT_GT(_estimate_image_contrast_argb(flat.data(), w, h), 0.1f);
    EXPECT_GE(estimate_image_contrast_argb(flat.data(), w, h), 0.0f);
}

TEST(RegionKernels, CorrectSaturationTowardItselfOnlyClamps) {
    const int w = 40, h = 30;
    Image im = argb_images::randomImage(w, h, -0.2f, 1.2f, 5);
    const Image original = im;
    const float largest = correctSaturation(im.data(), original.data(), w, h);
    EXPECT_GE(largest, 0.0f);
    EXPECT_LE(largest, 1.0f);
    for (size_t i = 0; i < im.size(); i += 4) {
        EXPECT_EQ(im[i], original[i]);
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(im[i + c], std::clamp(original[i + c], 0.0f, 1.0f), 1e-6f);
    }
    // A gray target over a saturated image: each region moves by its mean saturation (here 1).
    Image red = argb_images::uniform(w, h, 1.0f, 0.0f, 0.0f), gray = argb_images::uniform(w, h, 0.5f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(correctSaturation(red.data(), gray.data(), w, h), 1.0f);
    EXPECT_FLOAT_EQ(red[1], 0.5f);
    EXPECT_FLOAT_EQ(red[2], 0.5f);
}

TEST(RegionKernels, SlicBordersAndTheShadowsMap) {
    // Left half dark, right half bright.
    const int w = 64, h = 40;
    Image src = argb_images::uniform(w, h, 0.1f, 0.1f, 0.1f, 0.3f);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x) setGray(src, w, x, y, 0.9f);
    Image dst = argb_images::uniform(w, h, 0, 0, 0, 0.7f);
    slic(src.data(), dst.data(), w, h, 1.0f, 1.0f);
    bool white = false;
    for (size_t i = 0; i < dst.size(); i += 4) {
        ASSERT_EQ(dst[i], 0.7f);  // alpha untouched
        const bool border = dst[i + 1] == 1.0f || dst[i + 1] == 0.0f;
        white |= dst[i + 1] == 1.0f;
        if (!border) ASSERT_NEAR(dst[i + 1], float(int(src[i + 1] * 255.0f)) / 255.0f, 1e-6f);
    }
    EXPECT_TRUE(white);

    // Narrower than 512: segmented at its own size. Bright superpixels give 1, dark ones 0.
    std::vector<float> map(size_t(w) * h, -1.0f);
    slic_shadows_map(src.data(), map.data(), w, h, 10);
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(map[size_t(y) * w + 2], 0.0f);
        EXPECT_EQ(map[size_t(y) * w + w - 3], 1.0f);
    }
    // Wide enough for the 512-pixel working copy: the map comes back at full size.
    const int W = 1030, H = 20;
    Image wide = argb_images::uniform(W, H, 0.1f, 0.1f, 0.1f);
    for (int y = 0; y < H; ++y)
        for (int x = W / 2; x < W; ++x) setGray(wide, W, x, y, 0.9f);
    std::vector<float> wideMap(size_t(W) * H, -1.0f);
    slic_shadows_map(wide.data(), wideMap.data(), W, H, 40);
    EXPECT_EQ(wideMap[5], 0.0f);
    EXPECT_EQ(wideMap[size_t(10) * W + W - 5], 1.0f);
}

TEST(RegionKernels, NormalEquationsInMatrixFormGiveTheLeastSquaresLine) {
    static double x[256][2], xt[2][256];
    CreateXmatrix(x);
    TransposeMatrix(x, xt);
    double xtx[2][2];
    MultiplyMatrixes(xt, x, xtx);
    // Sums over i = 0..255: 256 terms, sum of i = 255 * 256 / 2, sum of i^2 = 255 * 256 * 511 / 6.
    EXPECT_EQ(xtx[0][0], 256.0);
    EXPECT_EQ(xtx[0][1], 32640.0);
    EXPECT_EQ(xtx[1][0], 32640.0);
    EXPECT_EQ(xtx[1][1], 5559680.0);
    std::vector<double> y(256);
    for (int i = 0; i < 256; ++i) y[i] = 0.25 + 0.003 * i + (i % 2 ? 0.01 : -0.01);
    double xty[2];
    MultiplyMatrixAndVector(xt, y.data(), xty);
    const double det = xtx[0][0] * xtx[1][1] - xtx[0][1] * xtx[1][0];
    const double a = (xtx[1][1] * xty[0] - xtx[0][1] * xty[1]) / det, b = (xtx[0][0] * xty[1] - xtx[1][0] * xty[0]) / det;
    double a2 = 0, b2 = 0;
    LinearLeastSquares(y.data(), &a2, &b2);
    EXPECT_NEAR(a, a2, 1e-9);
    EXPECT_NEAR(b, b2, 1e-12);
}
