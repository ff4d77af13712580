/*
 * Checks pixel operators on float images with four channels per pixel, alpha first, and on single
 * planes of floats or bytes. Expected values are either worked out by hand from small uniform
 * images with a few changed pixels, or computed by slow reference code inside the test. Output
 * buffers are often filled with a marker value first, so that channels which must stay untouched
 * can be told from written ones. NaN, out-of-range values and images smaller than the filter
 * window are part of the inputs.
 */
#include "kernels/RD_PixelOperators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "argb_images.h"

namespace {
using argb_images::Image;

// Index of a pixel's alpha; adding 1, 2 or 3 gives red, green or blue. For example at(2, 2, 5) =
// (2 * 5 + 2) * 4 = 48.
int at(int x, int y, int w) { return (y * w + x) * 4; }

// Slow reference: median of the clamped window of bytes.
uint8_t windowMedian(const std::vector<uint8_t>& b, int w, int h, int C, int c, int x, int y, int r) {
    std::vector<uint8_t> v;
    // Clamping repeats the border pixels: at (0, 0) with r = 1 the corner pixel enters the window
    // four times. The window thus has (2r + 1)^2 entries everywhere, an odd number, so the middle
    // one is the exact median, e.g. index 12 of 25 for r = 2.
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) v.push_back(b[(size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)) * C + c]);
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}
}  // namespace

TEST(ClipHighlights, ClipThenUnclipRestoresTheImage) {
    const int w = 4, h = 3;
    Image image = argb_images::randomImage(w, h, -0.2f, 2.5f, 1);
    const Image original = image;
    // The marker 9 shows whether the call writes each entry, including the alpha places, which
    // must become 0.
    Image excess(image.size(), 9.0f);
    // Splits each colour value in place into a scaled part and an excess. With scale 0.5, 2.2
    // becomes 1 * 0.5 = 0.5 in the image and 1.2 in the excess.
    RDFX_ClipHighlights(image.data(), excess.data(), w, h, 0.5f);
    for (size_t i = 0; i < image.size(); i += 4) {
        EXPECT_EQ(excess[i], 0.0f);
        EXPECT_EQ(image[i], original[i]);  // alpha untouched
        for (int c = 1; c < 4; ++c) {
            EXPECT_FLOAT_EQ(excess[i + c], std::max(0.0f, original[i + c] - 1.0f));
            EXPECT_FLOAT_EQ(image[i + c], std::clamp(original[i + c], 0.0f, 1.0f) * 0.5f);
        }
    }
    // Needs the same scale and the excess from the clip call: 0.5 / 0.5 + 1.2 = 2.2 again. An
    // input of -0.2 was stored as 0 with excess 0 and comes back as 0.
    RDFX_UnclipHighlights(image.data(), excess.data(), w, h, 0.5f);
    for (size_t i = 0; i < image.size(); i += 4)
        for (int c = 1; c < 4; ++c)
            EXPECT_NEAR(image[i + c], std::max(0.0f, original[i + c]), 1e-6f);  // negatives were clipped for good
}

TEST(NormalizePixels, BoundsWidenToTheUnitRangeAndDenormalizeUndoes) {
    const int w = 3, h = 2;
    Image src = argb_images::uniform(w, h, 0.2f, 0.5f, 0.7f);
    Image dst(src.size());
    // Pure outputs; the starting 5 lies outside the expected bounds and must be replaced.
    float lo = 5, hi = 5;
    RDFX_NormalizePixels(src.data(), dst.data(), w, h, &lo, &hi);
    EXPECT_EQ(lo, 0.0f);  // positive minimum lowered to 0, maximum raised to 1: a copy
    EXPECT_EQ(hi, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4)
        for (int c = 1; c < 4; ++c) EXPECT_FLOAT_EQ(dst[i + c], src[i + c]);

    // The outliers set the bounds to -1 and 3, so a value v maps to (v + 1) / 4: 3 gives 1, -1
    // gives 0 and 0.2 gives 0.3.
    src[at(1, 1, w) + 2] = 3.0f;
    src[at(2, 0, w) + 3] = -1.0f;
    src[at(0, 0, w) + 1] = std::numeric_limits<float>::quiet_NaN();  // takes no part in the bounds
    RDFX_NormalizePixels(src.data(), dst.data(), w, h, &lo, &hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 3.0f);
    EXPECT_FLOAT_EQ(dst[at(1, 1, w) + 2], 1.0f);
    EXPECT_FLOAT_EQ(dst[at(2, 0, w) + 3], 0.0f);
    EXPECT_FLOAT_EQ(dst[at(1, 0, w) + 1], (0.2f + 1.0f) / 4.0f);
    Image back(src.size());
    // Takes the bounds reported by the normalize call; other bounds would give a different scale
    // and offset.
    RDFX_DenormalizePixels(dst.data(), back.data(), w, h, lo, hi);
    // Starts at the second pixel because the first holds the NaN, which no comparison can match.
    for (size_t i = 4; i < src.size(); i += 4)
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(back[i + c], src[i + c], 1e-6f);
}

TEST(Binarization, ThresholdAndInvert) {
    const std::vector<float> src = {0.1f, 0.5f, 0.9f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> dst(4);
    RDFX_Binarization(dst.data(), src.data(), 4, 1, 0, 0.5f);
    // The result is 1 strictly below the threshold, so a value equal to it gives 0. NaN gives 0 as
    // well.
    EXPECT_EQ(dst, (std::vector<float>{1, 0, 0, 0}));
    RDFX_Binarization(dst.data(), src.data(), 4, 1, 1, 0.5f);
    // Inverting gives the exact complement, which turns the NaN entry into 1.
    EXPECT_EQ(dst, (std::vector<float>{0, 1, 1, 1}));
    Image argb = argb_images::uniform(2, 1, 0.3f, 0.6f, 0.9f);
    std::vector<float> gray(2);
    rgbaToGrayscale(gray.data(), argb.data(), 2, 1);
    // The three colours are summed and weighted equally by 0.333: 0.3 + 0.6 + 0.9 = 1.8 gives
    // 0.5994. The weights add up to 0.999, so white would not quite reach 1.
    EXPECT_FLOAT_EQ(gray[0], 1.8f * 0.333f);
}

TEST(UnsharpMask, AddsTheDifferenceFromTheBoxMean) {
    // 0.5 everywhere but 0.6 in the middle: every 3 x 3 window around it has mean 4.6 / 9.
    const int w = 5, h = 5;
    Image src = argb_images::uniform(w, h, 0.5f, 0.5f, 0.5f, 1.5f);
    for (int c = 1; c < 4; ++c) src[at(2, 2, w) + c] = 0.6f;
    Image dst(src.size());
    RDFX_UnsharpMaskF(dst.data(), src.data(), w, h, 2, 1.0f);  // size 2 -> side 3
    const float mean = 4.6f / 9.0f;
    // The mean is 0.5111, so the centre rises to 0.6889 while its neighbours drop to 0.4889. The
    // window at (0, 0) does not reach the centre pixel and leaves 0.5 as it is.
    EXPECT_NEAR(dst[at(2, 2, w) + 1], 0.6f + (0.6f - mean), 1e-6f);
    EXPECT_NEAR(dst[at(1, 2, w) + 2], 0.5f + (0.5f - mean), 1e-6f);
    EXPECT_NEAR(dst[at(3, 3, w) + 3], 0.5f + (0.5f - mean), 1e-6f);
    EXPECT_NEAR(dst[at(0, 0, w) + 1], 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(dst[at(0, 0, w)], 1.0f);  // alpha clamped
    Image same = src;
    // Source and destination are the same buffer here, so the filter must not read pixels it has
    // already replaced. Size 3 has to match the result of size 2 above, as both give a side of 3.
    RDFX_UnsharpMaskF(same.data(), same.data(), w, h, 3, 1.0f);
    for (size_t i = 0; i < dst.size(); ++i) EXPECT_NEAR(same[i], dst[i], 1e-6f);
    // Strong amounts clamp; the 8-bit form agrees up to its quantisation.
    RDFX_UnsharpMaskF(dst.data(), src.data(), w, h, 3, 50.0f);
    // Before clamping the centre would be 0.6 + 50 * 0.0889 = 5.04 and its neighbour 0.5 - 50 *
    // 0.0111 = -0.06.
    EXPECT_FLOAT_EQ(dst[at(2, 2, w) + 1], 1.0f);
    EXPECT_FLOAT_EQ(dst[at(1, 2, w) + 1], 0.0f);
    Image eight(src.size());
    RDFX_UnsharpMaskF_2(eight.data(), src.data(), w, h, 3, 1.0f);
    // Computed again because the strong run has overwritten dst.
    RDFX_UnsharpMaskF(dst.data(), src.data(), w, h, 3, 1.0f);
    for (size_t i = 0; i < dst.size(); ++i) EXPECT_NEAR(eight[i], dst[i], 1.5f / 255.0f);
}

TEST(MedianFilterFloat, MedianOfTheQuantisedWindow) {
    const int w = 9, h = 7, r = 2;
    Image src = argb_images::randomImage(w, h, -0.1f, 1.1f, 3);
    src[5] = std::numeric_limits<float>::quiet_NaN();  // quantised as 0
    std::vector<uint8_t> bytes(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        bytes[i] = std::isnan(src[i]) ? 0 : uint8_t(int(std::clamp(src[i], 0.0f, 1.0f) * 255.0f));
    Image dst(src.size(), 0.25f);
    RDFX_MedianFilterARGBFFFF(dst.data(), src.data(), w, h, r);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(dst[at(x, y, w)], 0.25f);  // alpha untouched
            for (int c = 1; c < 4; ++c)
                EXPECT_FLOAT_EQ(dst[at(x, y, w) + c], windowMedian(bytes, w, h, 4, c, x, y, r) / 255.0f);
        }
    std::vector<float> plane(size_t(w) * h), out(plane.size());
    std::vector<uint8_t> planeBytes(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) {
        // The plane is the green channel, so its expected medians come from the matching bytes.
        plane[i] = src[4 * i + 2];
        planeBytes[i] = bytes[4 * i + 2];
    }
    RDFX_MedianFilterF(out.data(), plane.data(), w, h, r);
    std::vector<uint8_t> out8(plane.size());
    // The byte form skips the conversion, so its result is the median itself and not the median
    // divided by 255.
    RDFX_MedianFilter8(out8.data(), planeBytes.data(), w, h, r);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t m = windowMedian(planeBytes, w, h, 1, 0, x, y, r);
            EXPECT_FLOAT_EQ(out[size_t(y) * w + x], m / 255.0f);
            EXPECT_EQ(out8[size_t(y) * w + x], m);
        }
}

TEST(GenerateGradient, RampAcrossTheCentreScreenedOverTheSource) {
    const int w = 11, h = 5;
    // Over a source of 0 the screen formula returns the ramp value itself, so the first check sees
    // the bare gradient.
    std::vector<uint8_t> src(size_t(w) * h, 0), dst(src.size());
    // Angle 0: the ramp runs left to right, 2 * 5 * 0.5 = 5 pixels wide, 0.5 at column 5.
    generateGradient(src.data(), dst.data(), w, h, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Column 5 gives 0.5 and the byte 127, column 3 gives 0.1 and 25; from column 8 on the
            // ramp is clamped to 1.
            const double g = std::clamp(0.5 + (x - 5) / 5.0, 0.0, 1.0);
            EXPECT_EQ(dst[size_t(y) * w + x], int(g * 255.0)) << x;
        }
    // Screen over a source byte: s + t - s t / 256.
    std::fill(src.begin(), src.end(), 100);
    generateGradient(src.data(), dst.data(), w, h, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f);
    // 12700 >> 8 is 49, so the result is 178. In column 10 the formula gives 100 + 255 - 99 = 256,
    // one more than a byte holds, and the expected value is 255.
    EXPECT_EQ(dst[5], 100 + 127 - (100 * 127 >> 8));
    EXPECT_EQ(dst[10], 255);
    EXPECT_EQ(dst[0], 100);
    generateGradient(src.data(), dst.data(), w, h, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f);  // no ramp width: a step
    // Column 5 lies on the step itself and is left unchecked.
    EXPECT_EQ(dst[4], 100);
    EXPECT_EQ(dst[6], 255);
}

TEST(HistEq, ReportsItsArgumentErrors) {
    std::vector<uint8_t> image(64 * 64, 7);
    const std::vector<uint8_t> before = image;
    struct Case {
        unsigned w, h, min, max, rx, ry;
        float clip;
        int want;
    };
    // The order of the checks matters. 641 does not divide 64 either, yet it must report -1 or -2
    // and not -3 or -4. The last row has equal bounds and an indivisible width but returns 0, so a
    // clip factor of about 1 ends the call before those checks.
    const Case cases[] = {
        {64, 64, 0, 255, 641, 2, 2.0f, -1}, {64, 64, 0, 255, 2, 641, 2.0f, -2}, {64, 64, 0, 255, 3, 2, 2.0f, -3},
        {64, 64, 0, 255, 2, 5, 2.0f, -4},   {64, 64, 0, 256, 2, 2, 2.0f, -5},   {64, 64, 9, 9, 2, 2, 2.0f, -6},
        {64, 64, 0, 255, 1, 2, 2.0f, -7},   {64, 64, 0, 255, 2, 2, 1.0f, 0},    {64, 64, 9, 9, 3, 2, 1.005f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RDFX_HistEq(image.data(), c.w, c.h, c.min, c.max, c.rx, c.ry, 0, c.clip), c.want) << c.want;
        // Neither an error nor the early return may alter a pixel.
        EXPECT_EQ(image, before);
    }
}

TEST(HistEq, EqualRegionsGiveTheirCumulativeMapping) {
    // Four identical 16 x 16 tiles: all region mappings agree, so the interpolation returns the
    // tile's own mapping min + cdf(v) * (max - min) / pixels.
    const unsigned T = 16, W = 2 * T, H = 2 * T;
    std::vector<uint8_t> tile(T * T);
    std::mt19937 rng(9);
    for (auto& v : tile) v = uint8_t(40 + rng() % 60);
    std::vector<uint8_t> image(W * H);
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) image[y * W + x] = tile[(y % T) * T + x % T];
    const std::vector<uint8_t> before = image;
    // The limit is the clip factor times the mean bin count, here 100 * 256 / 256 = 100. The 60
    // grey values in use hold about 4 pixels each, so clipping plays no part.
    ASSERT_EQ(RDFX_HistEq(image.data(), W, H, 0, 255, 2, 2, 256, 100.0f), 0);
    std::vector<uint64_t> cdf(256, 0);
    for (uint8_t v : tile) ++cdf[v];
    for (int i = 1; i < 256; ++i) cdf[size_t(i)] += cdf[size_t(i - 1)];
    // Repeats the mapping in float and truncates, because the comparison is exact: a cumulative
    // count of 128 gives 127.5 and thus 127.
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(image[i], std::min<uint64_t>(255, uint64_t(float(cdf[before[i]]) * (255.0f / float(T * T))))) << i;

    // A flat image maps to the top; bins 0 means 128 grey bins of two values each.
    std::vector<uint8_t> flat(W * H, 77);
    // All 256 pixels of a region share one bin. With 128 bins the mean count is 2, so the limit of
    // 2000 leaves that bin whole and its cumulative count maps to 255.
    ASSERT_EQ(RDFX_HistEq(flat.data(), W, H, 0, 255, 2, 2, 0, 1000.0f), 0);
    for (uint8_t v : flat) ASSERT_EQ(v, 255);
}

TEST(HistEq, ClipLimitsBelowOneFinishAndFlattenTheMapping) {
    // Every 16 x 16 region holds each grey value once: 64 bins of 4 pixels. A clip factor of
    // 0.5 limits the bins to 2, so 128 pixels of excess have no bin left to go to; the
    // redistribution must still end, and every region maps v to 2 (v / 4 + 1) * 255 / 256.
    const unsigned W = 64, H = 32, T = 16;
    std::vector<uint8_t> image(W * H);
    std::mt19937 rng(11);
    for (unsigned ry = 0; ry < H / T; ++ry)
        for (unsigned rx = 0; rx < W / T; ++rx) {
            // A shuffled list of the 256 values fixes the histogram of each region while the
            // positions vary. Equal mappings in all regions mean that interpolating between them
            // changes nothing.
            std::vector<uint8_t> values(256);
            for (unsigned i = 0; i < 256; ++i) values[i] = uint8_t(i);
            std::shuffle(values.begin(), values.end(), rng);
            for (unsigned i = 0; i < 256; ++i) image[(ry * T + i / T) * W + rx * T + i % T] = values[i];
        }
    const std::vector<uint8_t> before = image;
    ASSERT_EQ(RDFX_HistEq(image.data(), W, H, 0, 255, 4, 2, 64, 0.5f), 0);
    // v = 0 gives 2 * 255 / 256, truncated to 1, and v = 255 gives 128 * 255 / 256, truncated to
    // 127, so the output covers half the range.
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(image[i], uint64_t(float(2 * (before[i] / 4 + 1)) * (255.0f / 256.0f))) << i;
}

TEST(MedianFilterFloat, WideRowsAgainstTheQuantisedWindowMedian) {
    // Rows long enough for the 32-sample conversions and medians and their tails; NaN and
    // out-of-range values inside a vector run. Images taller than one band of rows, and ones
    // narrower or shorter than a window.
    struct Case {
        int w, h, r;
    };
    // A row of 45 samples leaves a tail of 13 after one run of 32. In the 3 x 70, 1 x 5 and 6 x 1
    // cases the window is larger than the image in at least one direction.
    for (const Case c : {Case{45, 13, 2}, Case{45, 13, 3}, Case{45, 13, 1}, Case{3, 70, 2}, Case{9, 67, 3}, Case{1, 5, 2},
                         Case{6, 1, 3}}) {
        const int w = c.w, h = c.h, r = c.r;
        Image src = argb_images::randomImage(w, h, -0.1f, 1.1f, unsigned(7 + r + w));
        // The index falls on a green value, so the NaN also reaches the plane taken from that
        // channel below. In the two smallest images the limit size - 2 moves it to the green of
        // the last pixel.
        src[std::min<size_t>(4 * 20 + 2, src.size() - 2)] = std::numeric_limits<float>::quiet_NaN();
        std::vector<uint8_t> bytes(src.size());
        for (size_t i = 0; i < src.size(); ++i)
            bytes[i] = std::isnan(src[i]) ? 0 : uint8_t(int(std::clamp(src[i], 0.0f, 1.0f) * 255.0f));
        Image dst(src.size(), 0.25f);
        RDFX_MedianFilterARGBFFFF(dst.data(), src.data(), w, h, r);
        std::vector<float> plane(size_t(w) * h), out(plane.size());
        std::vector<uint8_t> planeBytes(plane.size());
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = src[4 * i + 2], planeBytes[i] = bytes[4 * i + 2];
        RDFX_MedianFilterF(out.data(), plane.data(), w, h, r);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(dst[at(x, y, w)], 0.25f);
                for (int c = 1; c < 4; ++c)
                    ASSERT_EQ(dst[at(x, y, w) + c], windowMedian(bytes, w, h, 4, c, x, y, r) / 255.0f) << r << ": " << x << ", " << y;
                ASSERT_EQ(out[size_t(y) * w + x], windowMedian(planeBytes, w, h, 1, 0, x, y, r) / 255.0f) << r << ": " << x << ", " << y;
            }
    }
}
