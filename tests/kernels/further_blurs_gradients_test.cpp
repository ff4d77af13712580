/*
 * Runs image blurs, gradients and edge maps on small images and compares the results with slow
 * window sums or with values worked out by hand. Pixels are four interleaved values with alpha
 * first, so sample c of pixel (x, y) sits at (y * w + x) * 4 + c. Seeded generators supply the
 * noisy inputs, the expected result is built straight from the definition, and a tolerance or an
 * exact comparison decides. Several filters also run with source and destination the same; the
 * expected values then come from an untouched copy or an earlier result. What happens to alpha
 * differs from filter to filter, so destinations often start with an alpha unlike the source's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "argb_images.h"
#include "kernels/RD_Effects.h"
#include "platform/error.h"
#include "platform/filterworks/filterworks.h"

namespace {

using argb_images::Image;

const auto boxReference = argb_images::bruteBoxMean;

// The size check must come first, since the loop indexes b by a's length. A failing ASSERT returns
// only from this helper: the calling test is marked failed but carries on with its next statement.
void expectNear(const std::vector<float>& a, const std::vector<float>& b, float tol) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tol) << "at " << i;
}

// The seed fixes the generator's sequence, so a failure repeats on the next run.
std::vector<float> randomPlane(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::vector<float> v(size_t(w) * h);
    for (auto& x : v) x = d(rng);
    return v;
}

}  // namespace

TEST(FastGaussianBlur, IsThreeBoxMeansOfRadiusPoint39) {
    const int w = 23, h = 17;
    const std::vector<float> plane = randomPlane(w, h, 1);
    for (int radius : {2, 5, 10, 30}) {
        // The product is truncated, not rounded: 5 * 0.39 = 1.95 gives 1, and 10 * 0.39 = 3.9
        // gives 3. The last radius, 11, spans 23 samples: the whole width, and more than the 17
        // rows.
        const int r = int(radius * 0.39f);  // 0, 1, 3, 11
        const auto want = boxReference(boxReference(boxReference(plane, w, h, 1, r), w, h, 1, r), w, h, 1, r);
        std::vector<float> got(plane.size());
        RDFX_FastGaussianBlurPlanarF(got.data(), plane.data(), w, h, radius);
        expectNear(got, want, 2e-6f);
        // Source and destination are the same here, so a pass that overwrote samples it still
        // needed would miss the reference, which was computed from the untouched plane.
        std::vector<float> inPlace = plane;
        RDFX_FastGaussianBlurPlanarF(inPlace.data(), inPlace.data(), w, h, radius);
        expectNear(inPlace, want, 2e-6f);

        const Image argb = argb_images::randomImage(w, h, 0.0f, 1.0f, 2);
        const auto wantArgb = boxReference(boxReference(boxReference(argb, w, h, 4, r), w, h, 4, r), w, h, 4, r);
        Image gotArgb(argb.size()), same = argb;
        RDFX_FastGaussianBlurARGBFFFF(gotArgb.data(), argb.data(), w, h, radius);
        expectNear(gotArgb, wantArgb, 2e-6f);
        RDFX_FastGaussianBlurARGBFFFF(same.data(), same.data(), w, h, radius);
        expectNear(same, wantArgb, 2e-6f);
    }
    std::vector<float> copy(plane.size());
    RDFX_FastGaussianBlurPlanarF(copy.data(), plane.data(), w, h, 2);  // r = 0: a copy
    // Compared exactly, without a tolerance: with r = 0 there must be no rounding from a sum or a
    // division.
    EXPECT_EQ(copy, plane);
}

// The differences are not halved. Inside, v(x + 1) - v(x - 1) = 0.02; at the left and right
// borders the missing neighbour is the pixel itself, which leaves 0.01. The three trailing
// arguments are offsets added to the length, Gx and Gy in that order.
TEST(GradientAGGxGy, CentralDifferencesOfALumaRampClampedAtTheBorders) {
    // Gray pixels: luma = value. v(x, y) = 0.01 x + 0.02 y.
    const int w = 6, h = 5;
    Image src = argb_images::uniform(w, h, 0, 0, 0, 0.25f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 1; c < 4; ++c) src[(size_t(y) * w + x) * 4 + c] = 0.01f * x + 0.02f * y;
    // The 9s must all be overwritten, while the alpha of 0.75, unlike the source's 0.25, shows
    // which image the result's alpha comes from.
    Image dst = argb_images::uniform(w, h, 9, 9, 9, 0.75f);
    RDFX_GradientAGGxGyFromARGBF(src.data(), dst.data(), w, h, 0.5f, 0.1f, -0.1f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* p = &dst[(size_t(y) * w + x) * 4];
            const float gx = (x == 0 || x == w - 1) ? 0.01f : 0.02f;
            const float gy = (y == 0 || y == h - 1) ? 0.02f : 0.04f;
            EXPECT_FLOAT_EQ(p[0], 0.75f);  // alpha untouched
            EXPECT_NEAR(p[2], gx + 0.1f, 1e-6f);
            EXPECT_NEAR(p[3], gy - 0.1f, 1e-6f);
            // The length is taken before the offsets are added to Gx and Gy: inside it is
            // sqrt(0.02^2 + 0.04^2) = 0.0447, stored as 0.5447.
            EXPECT_NEAR(p[1], std::sqrt(gx * gx + gy * gy) + 0.5f, 1e-6f);
        }
    // In place reads the unchanged neighbours.
    RDFX_GradientAGGxGyFromARGBF(src.data(), src.data(), w, h, 0.5f, 0.1f, -0.1f);
    // Alpha is skipped because it differs by design: src keeps its own 0.25 and dst its 0.75.
    for (size_t i = 0; i < src.size(); i += 4)
        for (int c = 1; c < 4; ++c) EXPECT_FLOAT_EQ(src[i + c], dst[i + c]);
}

namespace {
// Slow reference of the averaged gradient: Gx and Gy (channels 2, 3) summed over the clamped
// window with the weights 1 - sqrt((dx^2 + dy^2) / side^2).
void weightedWindowSums(const Image& g, int W, int H, int r, int x, int y, double& sx, double& sy) {
    // Adds to sx and sy without clearing them, so callers must pass zeros. The sums are not
    // normalised either; callers divide by side * side, not by the sum of the weights.
    const int side = 2 * r + 1;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            // Weights stay positive up to the corners, where the distance is r * sqrt(2) / (2r +
            // 1), below 0.71. For r = 1 they are 1 at the centre, 0.667 beside it and 0.529 at the
            // corners.
            const double wt = 1.0 - std::sqrt((dx * dx + dy * dy) / double(side * side));
            const float* p = &g[(size_t(std::clamp(y + dy, 0, H - 1)) * W + std::clamp(x + dx, 0, W - 1)) * 4];
            sx += wt * p[2];
            sy += wt * p[3];
        }
}
}  // namespace

TEST(AverageGradient, WeightedWindowMeanOfGxAndGy) {
    // A constant field: every window holds (gx, gy); r = 1 gives the weight sum
    // 1 + 4 (1 - 1/3) + 4 (1 - sqrt(2)/3) over 9 samples.
    const int w = 5, h = 4;
    // The 7 sits where the length goes. It is a stale value that must not enter the result, whose
    // length has to come from 0.3 and -0.4 alone.
    Image field = argb_images::uniform(w, h, 7.0f, 0.3f, -0.4f, 0.5f);
    Image out = argb_images::uniform(w, h, 0, 0, 0, 0.125f);
    RDFX_AverageGradientAGGxGy(field.data(), out.data(), w, h, 1.9f);
    // About 0.642, so the averaged Gx is 0.193 and the length 0.321: even a constant field
    // shrinks, because the divisor is the sample count. The radius 1.9 is truncated to 1.
    const double k = (1.0 + 4.0 * (2.0 / 3.0) + 4.0 * (1.0 - std::sqrt(2.0) / 3.0)) / 9.0;
    for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_FLOAT_EQ(out[i], 0.125f);
        EXPECT_NEAR(out[i + 2], 0.3 * k, 1e-6);
        EXPECT_NEAR(out[i + 3], -0.4 * k, 1e-6);
        EXPECT_NEAR(out[i + 1], 0.5 * k, 1e-6);
    }
    // Radius below 1: the field itself, with its length.
    RDFX_AverageGradientAGGxGy(field.data(), out.data(), w, h, 0.7f);
    // A radius of 0.7 truncates to 0, leaving one sample of weight 1. The length is sqrt(0.3^2 +
    // 0.4^2) = 0.5, not the 7 stored in the field.
    EXPECT_NEAR(out[1], 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(out[2], 0.3f);

    // A random field against the window sum written out, in place as well.
    const int W = 9, H = 7, r = 2, side = 2 * r + 1;
    const Image g = argb_images::randomImage(W, H, -1.0f, 1.0f, 4);
    Image want(g.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double sx = 0, sy = 0;
            weightedWindowSums(g, W, H, r, x, y, sx, sy);
            float* o = &want[(size_t(y) * W + x) * 4];
            // The call below runs in place on a copy of g, so the alpha left untouched is g's own.
            o[0] = g[(size_t(y) * W + x) * 4];
            o[2] = float(sx / (side * side));
            o[3] = float(sy / (side * side));
            // Length of the averaged vector, not the average of the lengths: opposite gradients in
            // a window cancel.
            o[1] = std::sqrt(o[2] * o[2] + o[3] * o[3]);
        }
    Image got = g;
    RDFX_AverageGradientAGGxGy(got.data(), got.data(), W, H, 2.0f);
    expectNear(got, want, 2e-6f);
}

TEST(GradientMap, FlatIsZeroAndARampHasItsSlope) {
    const int w = 12, h = 8;
    // Starts at -1, so a sample the filter fails to write cannot pass for the expected 0.
    std::vector<float> out(size_t(w) * h, -1.0f);
    const Image flat = argb_images::uniform(w, h, 0.4f, 0.4f, 0.4f);
    RDFX_GradientMapARGBtoF(flat.data(), out.data(), w, h, 2);
    for (float v : out) EXPECT_NEAR(v, 0.0f, 1e-6f);
    Image ramp = flat;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 1; c < 4; ++c) ramp[(size_t(y) * w + x) * 4 + c] = 0.05f * x;
    RDFX_GradientMapARGBtoF(ramp.data(), out.data(), w, h, 0);
    // Here the result is the slope per pixel, 0.05, not the difference across two pixels. The
    // first and last columns are left out, as their neighbours are cut off by the border.
    for (int y = 0; y < h; ++y)
        for (int x = 1; x < w - 1; ++x) EXPECT_NEAR(out[size_t(y) * w + x], 0.05f, 1e-5f);
}

// The value is (above + below) - (left + right) for all four channels, alpha included, and the
// pixel itself does not enter. So the bright pixel gives +1 above and below it, -1 to its left and
// right, and 0 at its own place.
TEST(EdgesARGB, VerticalNeighboursMinusHorizontalOnes) {
    const int w = 5, h = 5;
    Image src = argb_images::uniform(w, h, 0.3f, 0.3f, 0.3f, 0.3f);
    Image dst(src.size());
    RDFX_EdgesARGBFFFF(dst.data(), src.data(), w, h);
    for (float v : dst) EXPECT_FLOAT_EQ(v, 0.0f);
    for (int c = 0; c < 4; ++c) src[(2 * w + 2) * 4 + c] = 1.3f;  // one bright pixel: +1 above it
    RDFX_EdgesARGBFFFF(src.data(), src.data(), w, h);           // in place
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool vertical = x == 2 && (y == 1 || y == 3), horizontal = y == 2 && (x == 1 || x == 3);
            const float want = vertical ? 1.0f : horizontal ? -1.0f : 0.0f;
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(src[(size_t(y) * w + x) * 4 + c], want, 1e-6f) << x << "," << y;
        }
    for (int narrow : {1, 2, 3}) {  // rows too short for a body between the end pixels
        Image column = argb_images::randomImage(narrow, 3, 0.0f, 1.0f, 7), out(column.size());
        RDFX_EdgesARGBFFFF(out.data(), column.data(), narrow, 3);
        const float* mid = &column[size_t(narrow) * 4];
        // With one column the left neighbour is the pixel itself, so the offset drops to 0 and the
        // horizontal sum is twice its value. With three columns it points at the middle pixel.
        const float* lastLeft = &mid[(narrow - 1) * 4 - (narrow > 1 ? 4 : 0)];
        const float* last = &mid[(narrow - 1) * 4];
        for (int c = 0; c < 4; ++c)  // right end of the middle row: its right neighbour is itself
            EXPECT_NEAR(out[size_t(narrow) * 4 + (narrow - 1) * 4 + c],
                        (column[size_t(narrow - 1) * 4 + c] + column[size_t(2 * narrow + narrow - 1) * 4 + c]) -
                            (lastLeft[c] + last[c]),
                        1e-6f);
    }
}

TEST(BoxBlur8Bit, RoundedMeanOfTheQuantisedImageWithOpaqueAlpha) {
    const int w = 9, h = 6;
    Image src(size_t(w) * h * 4);
    std::mt19937 rng(5);
    // Multiples of 1/255 survive quantising, so the side-1 result can be compared with the source
    // itself.
    for (auto& v : src) v = float(rng() % 256) / 255.0f;
    src[1] = -0.5f, src[2] = 7.0f;  // clamped before quantising
    Image dst(src.size());
    RDFX_BoxBlur_ARGBFFFF(dst.data(), src.data(), w, h, 0);  // side 1: the quantised copy
    for (size_t i = 0; i < src.size(); ++i)
        EXPECT_FLOAT_EQ(dst[i], i % 4 == 0 ? 1.0f : std::clamp(src[i], 0.0f, 1.0f)) << i;
    for (unsigned size : {2u, 3u, 6u}) {  // sides 3, 3, 7
        // Setting the lowest bit turns an even size into the next odd side: 2 becomes 3 with r =
        // 1, 6 becomes 7 with r = 3, and 0 becomes 1.
        const int r = int((size | 1u) / 2);
        RDFX_BoxBlur_ARGBFFFF(dst.data(), src.data(), w, h, size);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 1; c < 4; ++c) {
                    int s = 0;
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx) {
                            const float v = src[(size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)) * 4 + c];
                            s += int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
                        }
                    const int area = (2 * r + 1) * (2 * r + 1);
                    // Adding half the area rounds to nearest in integers: for area 9 a sum of 13
                    // gives 17 / 9 = 1, and 14 gives 18 / 9 = 2. The area is odd, so there are no
                    // ties.
                    EXPECT_FLOAT_EQ(dst[(size_t(y) * w + x) * 4 + c], float((s + area / 2) / area) / 255.0f);
                }
    }
}

TEST(FastBlurARGB8, BlursColourBytesAndLeavesAlpha) {
    const int w = 7, h = 5, r = 1;
    // The fill of 42 shows that the alpha bytes of the destination are not written.
    std::vector<uint8_t> src(size_t(w) * h * 4), dst(src.size(), 42);
    std::mt19937 rng(6);
    for (auto& v : src) v = uint8_t(rng());
    fast_blur_argb(src.data(), dst.data(), w, h, 4 * w, 4 * w, r, r);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(dst[(size_t(y) * w + x) * 4], 42);
            for (int c = 1; c < 4; ++c) {
                int s = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        s += src[(size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)) * 4 + c];
                // Plain integer division: this blur rounds down, so a sum of 14 gives 1 where the
                // rounded mean of the float version would give 2.
                EXPECT_EQ(dst[(size_t(y) * w + x) * 4 + c], s / 9);
            }
        }
}

TEST(FurtherBlurs, RejectEmptyImages) {
    // Sixteen values are exactly a 2x2 ARGB image, so in the last two calls only the negative
    // radius or the null destination is wrong.
    std::vector<float> a(16);
    EXPECT_THROW(RDFX_FastGaussianBlurPlanarF(a.data(), a.data(), 0, 4, 3), gw::PreconditionError);
    EXPECT_THROW(RDFX_AverageGradientAGGxGy(a.data(), a.data(), 2, 2, -1.0f), gw::PreconditionError);
    EXPECT_THROW(RDFX_EdgesARGBFFFF(nullptr, a.data(), 2, 2), gw::PreconditionError);
}

TEST(BoxBlur8Bit, WideRowsAndLargeSidesAgainstTheWindowMean) {
    // Rows long enough for the vector paths and their tails, a side that needs more than one
    // band of halo rows, and one (257) past the 32-bit sums; NaN and out-of-range values too.
    struct Case {
        // size is the requested side before it is made odd. Side 15 is the last whose sum fits 16
        // bits: 225 * 255 = 57375, while side 17 could reach 289 * 255 = 73695, above 65535.
        int w, h;
        unsigned size;
    };
    // Sides up to 15 take 16-bit sums: rows of one to five pixels (vector tails), several bands.
    for (const Case c : {Case{37, 11, 6}, Case{70, 9, 40}, Case{20, 200, 40}, Case{12, 5, 257}, Case{1, 7, 14},
                         Case{3, 150, 15}, Case{5, 2, 4}, Case{21, 70, 13}}) {
        Image src(size_t(c.w) * c.h * 4);
        std::mt19937 rng(c.size);
        // Gives values from -0.05 to about 1.057, so both ends of the clamp are used.
        for (auto& v : src) v = float(rng() % 300) / 270.0f - 0.05f;
        src[5] = std::numeric_limits<float>::quiet_NaN();
        Image dst(src.size());
        RDFX_BoxBlur_ARGBFFFF(dst.data(), src.data(), c.w, c.h, c.size);
        const int r = int((c.size | 1u) / 2);
        const int64_t area = int64_t(2 * r + 1) * (2 * r + 1);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                ASSERT_EQ(dst[(size_t(y) * c.w + x) * 4], 1.0f);
                for (int ch = 1; ch < 4; ++ch) {
                    int64_t s = 0;
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx) {
                            const float v = src[(size_t(std::clamp(y + dy, 0, c.h - 1)) * c.w + std::clamp(x + dx, 0, c.w - 1)) * 4 + ch];
                            // NaN has to be caught before the clamp, which would pass it on to
                            // lround, where the result is unspecified. It counts as 0 but still
                            // takes its place in the area.
                            s += std::isnan(v) ? 0 : std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f);
                        }
                    ASSERT_EQ(dst[(size_t(y) * c.w + x) * 4 + ch], float((s + area / 2) / area) / 255.0f)
                        << c.w << "x" << c.h << " size " << c.size << " at " << x << ", " << y << ", " << ch;
                }
            }
    }
}

TEST(GradientMap, OnePassEqualsGrayThenTheGradientMap) {
    // The band-wise form against the two full-plane steps it replaces: sizes with several bands,
    // radii 0, 1, 3 and one wider than a band, rows of one and two samples.
    struct Case {
        // The radius goes unchanged to both forms, and it also varies the seed of the image.
        int w, h, radius;
    };
    for (const Case c : {Case{150, 200, 0}, Case{150, 200, 1}, Case{61, 140, 3}, Case{40, 150, 70}, Case{1, 9, 2},
                         Case{2, 70, 1}, Case{9, 1, 2}}) {
        const Image src = argb_images::randomImage(c.w, c.h, 0.0f, 1.0f, unsigned(c.w + c.radius));
        std::vector<float> fused(size_t(c.w) * c.h), gray(fused.size()), twoStep(fused.size());
        RDFX_GradientMapARGBtoF(src.data(), fused.data(), c.w, c.h, c.radius);
        // The reference needs a whole gray plane before the second step can start. This shows only
        // that the two forms agree; the flat and ramp images above check the values themselves.
        filterworks::argbToGray(src.data(), gray.data(), c.w, c.h);
        filterworks::gradientMap(gray.data(), twoStep.data(), c.w, c.h, c.radius);
        for (size_t i = 0; i < fused.size(); ++i)
            ASSERT_NEAR(fused[i], twoStep[i], 2e-6f) << c.w << "x" << c.h << " r " << c.radius << " at " << i;
    }
}

TEST(AverageGradient, WideRowsKeepTheDestinationAlpha) {
    // Rows long enough for the eight-pixel paths and their tails, several bands of rows; the
    // destination's alpha stays, the rest is the weighted window mean written out.
    for (const int W : {1, 8, 37}) {
        // The radius passed below, 3.5, truncates to this r, so the sums are divided by 49.
        const int H = 70, r = 3, side = 2 * r + 1;
        const Image g = argb_images::randomImage(W, H, -1.0f, 1.0f, unsigned(W));
        Image got = argb_images::uniform(W, H, 0, 0, 0, 0.25f);
        RDFX_AverageGradientAGGxGy(g.data(), got.data(), W, H, 3.5f);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double sx = 0, sy = 0;
                weightedWindowSums(g, W, H, r, x, y, sx, sy);
                const float* o = &got[(size_t(y) * W + x) * 4];
                const double X = sx / (side * side), Y = sy / (side * side);
                ASSERT_EQ(o[0], 0.25f);
                ASSERT_NEAR(o[2], X, 2e-6) << x << ", " << y;
                ASSERT_NEAR(o[3], Y, 2e-6) << x << ", " << y;
                // The tolerance is wider than for the components because the errors of both enter
                // the length.
                ASSERT_NEAR(o[1], std::sqrt(X * X + Y * Y), 3e-6) << x << ", " << y;
            }
    }
}
