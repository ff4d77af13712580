/*
 * Checks shrinking by cell means and enlarging by repetition or bilinear interpolation, for gray
 * planes and four-channel images. Most calls return a bare pointer that is handed straight to a
 * plane or image object through adopt, with the target size repeated. Expected values are small
 * enough to work out by hand, apart from one test that compares against a plain serial loop. The
 * last test covers sizes that must be refused with an exception.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernels/buffers.h"
#include "kernels/resample.h"
#include "platform/error.h"

namespace {

using grfx::AlignedImage;
using grfx::Plane;

// Values are given row by row. The list must not hold more than w * h of them, because the copy
// does not check the plane's size.
Plane gray(int w, int h, std::vector<float> values) {
    Plane p(w, h);
    std::copy(values.begin(), values.end(), p.data());
    return p;
}

TEST(Downsample, BlockMeansAndUnevenColumnSplit) {
    // 4x4 -> 2x2: the means of the four 2x2 blocks.
    Plane p = gray(4, 4, {1, 2, 10, 20, 3, 4, 30, 40, 5, 6, 50, 60, 7, 8, 70, 80});
    // adopt is given the target size again, since the bare pointer carries none; it must agree
    // with the size passed to the call.
    Plane d = Plane::adopt(downsample_gray(p.data(), 4, 4, 2, 2), 2, 2);
    EXPECT_FLOAT_EQ(d.data()[0], 2.5f);
    EXPECT_FLOAT_EQ(d.data()[1], 25.0f);
    EXPECT_FLOAT_EQ(d.data()[2], 6.5f);
    EXPECT_FLOAT_EQ(d.data()[3], 65.0f);

    // 5 -> 2 columns: columns 0-2 go to the first cell, 3-4 to the second.
    Plane row = gray(5, 1, {1, 2, 6, 10, 20});
    // Source column x goes to cell x * 2 / 5 in integer division: 0, 0, 0, 1, 1. The means are 9 /
    // 3 = 3 and 30 / 2 = 15.
    Plane r = Plane::adopt(downsample_gray(row.data(), 5, 1, 2, 1), 2, 1);
    EXPECT_FLOAT_EQ(r.data()[0], 3.0f);
    EXPECT_FLOAT_EQ(r.data()[1], 15.0f);
}

TEST(Downsample, ArgbAveragesAlphaLikeColour) {
    AlignedImage img(2, 1);
    const float px[8] = {0.0f, 0.2f, 0.4f, 0.6f, 1.0f, 0.4f, 0.8f, 0.0f};
    std::copy(px, px + 8, img.data());
    AlignedImage d = AlignedImage::adopt(downsample_argb(img.data(), 2, 1, 1, 1), 1, 1);
    ASSERT_TRUE(d);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.data()) % 16, 0u);
    // Plain means per channel: red is (0.2 + 0.4) / 2 = 0.3. Weighting by alpha would give 0.4,
    // since the first pixel has alpha 0.
    const float want[4] = {0.5f, 0.3f, 0.6f, 0.3f};
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(d.data()[c], want[c]) << c;
}

TEST(Downsample, MatchesSerialAccumulationOnOddRatios) {
    // Reference: the plain serial accumulation with a counter per cell.
    const int w = 37, h = 23, wd = 11, hd = 7;
    Plane p(w, h);
    // Most of these fractions have no exact float form, so the sums depend on the order of
    // addition.
    for (int i = 0; i < w * h; ++i) p.data()[i] = static_cast<float>((i * 7919) % 1000) / 997.0f;
    std::vector<float> sum(wd * hd, 0.0f), count(wd * hd, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Integer division makes cells of uneven size: x = 3 gives 33 / 37 = 0 and x = 4 gives
            // 44 / 37 = 1, so the first cell is four columns wide and others are three.
            const int cell = (y * hd / h) * wd + x * wd / w;
            sum[cell] += p.data()[y * w + x];
            count[cell] += 1;
        }
    Plane d(wd, hd);
    grfx::downsample<grfx::pixel_gray_t>(p.data(), d.data(), w, h, wd, hd);
    // Exact equality, so the tested code must round its sums just as this row-by-row accumulation
    // does.
    for (int i = 0; i < wd * hd; ++i) EXPECT_EQ(d.data()[i], sum[i] / count[i]) << i;
}

TEST(Upsample, NearestRepeatsAndBilinearInterpolatesBetweenCorners) {
    Plane p = gray(2, 1, {1, 3});
    Plane n = Plane::adopt(upsample_near_gray(p.data(), 2, 1, 4, 1), 4, 1);
    EXPECT_EQ(std::vector<float>(n.data(), n.data() + 4), (std::vector<float>{1, 1, 3, 3}));

    // The outer targets sit on the outer source pixels, so the three columns sample positions 0,
    // 0.5 and 1.
    Plane b = Plane::adopt(upsample_bilinear_gray(p.data(), 2, 1, 3, 1), 3, 1);
    EXPECT_EQ(std::vector<float>(b.data(), b.data() + 3), (std::vector<float>{1, 2, 3}));

    // Corners of a 3x2 -> 7x5 upsampling equal the source corners.
    Plane q = gray(3, 2, {0.1f, 0.5f, 0.9f, 0.3f, 0.7f, 0.2f});
    Plane u = Plane::adopt(upsample_bilinear_gray(q.data(), 3, 2, 7, 5), 7, 5);
    EXPECT_FLOAT_EQ(u.data()[0], 0.1f);
    EXPECT_FLOAT_EQ(u.data()[6], 0.9f);
    // Index 28 = 4 * 7 starts the last row and 34 ends it.
    EXPECT_FLOAT_EQ(u.data()[28], 0.3f);
    EXPECT_FLOAT_EQ(u.data()[34], 0.2f);
}

TEST(Upsample, TargetSideOfOneSamplesTheFirstRow) {
    // Height 1 -> 1 while the width grows: the vertical scale has no span and must not be NaN.
    Plane p = gray(2, 1, {4, 8});
    Plane b = Plane::adopt(upsample_bilinear_gray(p.data(), 2, 1, 5, 1), 5, 1);
    // The width has a step of 1 / 4 of a source pixel, which adds 1 per column between 4 and 8.
    EXPECT_EQ(std::vector<float>(b.data(), b.data() + 5), (std::vector<float>{4, 5, 6, 7, 8}));
}

TEST(Resample, EqualSizesCopyExactly) {
    const int w = 5, h = 3;
    AlignedImage img(w, h);
    for (size_t i = 0; i < img.floatCount(); ++i) img.data()[i] = static_cast<float>(i) * 0.37f - 3.0f;
    using Fn = float* (*)(const float*, int, int, int, int);
    // Equal sizes are valid for both directions, and the result must be the same bits of value
    // with no rounding from a mean or an interpolation.
    for (Fn fn : {downsample_argb, upsample_near_argb, upsample_bilinear_argb}) {
        AlignedImage out = AlignedImage::adopt(fn(img.data(), w, h, w, h), w, h);
        ASSERT_TRUE(out);
        EXPECT_EQ(std::vector<float>(out.data(), out.data() + out.floatCount()),
                  std::vector<float>(img.data(), img.data() + img.floatCount()));
    }
}

TEST(Resample, BrokenSizesRaiseTheirConditionText) {
    Plane p(3, 3);
    try {
        // The height is fine here; the width alone, growing from 2 to 3, breaks the condition.
        downsample_gray(p.data(), 2, 2, 3, 2);
        FAIL();
    } catch (const gw::PreconditionError& e) {
        EXPECT_STREQ(e.what(), "width >= widthDst && height >= heightDst");
    }
    try {
        // The plane holds 9 floats, while a 3 x 2 image of four channels has 24, so the size check
        // must come before any pixel is read.
        upsample_bilinear_argb(p.data(), 3, 2, 2, 2);
        FAIL();
    } catch (const gw::PreconditionError& e) {
        EXPECT_STREQ(e.what(), "width <= widthDst && height <= heightDst");
    }
    // A source width of 0 satisfies 0 <= 2, so the comparison of sizes alone would let it through.
    EXPECT_THROW(upsample_near_gray(p.data(), 0, 2, 2, 2), gw::PreconditionError);
}

}  // namespace
