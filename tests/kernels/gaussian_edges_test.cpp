/*
 * Checks the Gaussian blur, the edge masks and a few grayscale helpers against reference values.
 * The blur is compared with a slow two-dimensional convolution, while the masks are tested on flat
 * images, on a step and against one another in their gray, luma and ARGB forms. Inputs are
 * deterministic, so a failure repeats exactly. Where an in-place result is compared with a
 * separate one, the separate run comes first, because the in-place call destroys its input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/exposure.h"
#include "platform/filterworks/filterworks.h"

namespace {

// Direct n x n convolution with the 2-D weights e^-(e*d/r)^2, edges extended.
std::vector<float> directGaussian(const std::vector<float>& src, int w, int h, int ch, float radius) {
    // The half width is the radius rounded up, at least 1: radius 0.4 gives a 3 x 3 kernel, 2.5
    // gives 7 x 7 and 12 gives 25 x 25.
    const int n = 2 * std::max(1, static_cast<int>(std::ceil(radius))) + 1;
    const double c = n / 2.0;
    std::vector<double> k(n * n);
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // For n = 3, c is 1.5 and i + 0.5 - c runs through -1, 0 and 1, so the centre cell has
            // distance 0 and weight 1.
            const double d = std::hypot(i + 0.5 - c, j + 0.5 - c);
            const double u = static_cast<float>(d / radius * 2.718281828459045);
            sum += k[i * n + j] = std::exp(-u * u);
        }
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int q = 0; q < ch; ++q) {
                double s = 0;
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) {
                        // Clamping repeats the border pixel: at x = 0 with n = 3 the columns read
                        // are 0, 0 and 1.
                        const int yy = std::clamp(y + i - n / 2, 0, h - 1), xx = std::clamp(x + j - n / 2, 0, w - 1);
                        // Dividing by the sum makes the weights add up to 1, so a constant image
                        // stays constant.
                        s += k[i * n + j] / sum * src[(static_cast<size_t>(yy) * w + xx) * ch + q];
                    }
                out[(static_cast<size_t>(y) * w + x) * ch + q] = static_cast<float>(s);
            }
    return out;
}

// Repeatable values from 0 to 0.999 that jump between neighbours: the first three are 0, 0.761 and
// 0.522.
std::vector<float> pattern(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
    return v;
}

TEST(GaussianBlur, SeparablePassesEqualTheDirectKernel) {
    const int w = 23, h = 14;
    // The radii run from the smallest 3 x 3 kernel to a 25 x 25 one that is larger than the 23 x
    // 14 image, so there every window reaches past a border.
    for (float radius : {0.4f, 1.0f, 2.5f, 5.0f, 12.0f}) {
        SCOPED_TRACE(radius);
        const auto g = pattern(w * h);
        std::vector<float> out(g.size());
        RDFX_GaussianBlurF(out.data(), g.data(), w, h, radius);
        const auto want = directGaussian(g, w, h, 1, radius);
        for (size_t i = 0; i < g.size(); ++i) ASSERT_NEAR(out[i], want[i], 1e-6f) << i;

        const auto c = pattern(w * h * 4);
        grfx::AlignedImage src(w, h), dst(w, h);
        std::copy(c.begin(), c.end(), src.data());
        RDFX_GaussianBlurARGBFFFF(dst.data(), src.data(), w, h, radius);
        const auto wantArgb = directGaussian(c, w, h, 4, radius);
        for (size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(dst.data()[i], wantArgb[i], 1e-6f) << i;
    }
}

TEST(GaussianBlur, SmallRadiusSpreadsAnImpulseOverThreeByThree) {
    const int w = 9, h = 9;
    std::vector<float> img(w * h, 0.0f), out(w * h);
    // The impulse sits 4 pixels from each border, so edge extension can't add to or take from the
    // total of 1.
    img[4 * w + 4] = 1.0f;
    RDFX_GaussianBlurF(out.data(), img.data(), w, h, 0.4f);
    double total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            total += out[y * w + x];
            if (std::abs(x - 4) > 1 || std::abs(y - 4) > 1) {
                // Exact zero, not a tolerance: the kernel must not reach beyond one pixel at this
                // radius.
                EXPECT_EQ(out[y * w + x], 0.0f);
            }
        }
    EXPECT_NEAR(total, 1.0, 1e-6);
    EXPECT_GT(out[4 * w + 4], out[4 * w + 5]);
}

TEST(GaussianBlur, InPlaceGrayAndRadiusZero) {
    const int w = 31, h = 20;
    auto a = pattern(w * h);
    // The in-place blur below overwrites a, and the radius 0 check still needs the unblurred
    // values.
    const auto original = a;
    std::vector<float> b(a.size());
    RDFX_GaussianBlurF(b.data(), a.data(), w, h, 3.3f);
    RDFX_GaussianBlurF(a.data(), a.data(), w, h, 3.3f);
    EXPECT_EQ(a, b);
    // Radius 0 must copy the input bit for bit; the weight formula itself would divide by zero
    // there.
    RDFX_GaussianBlurF(b.data(), original.data(), w, h, 0.0f);
    EXPECT_EQ(b, original);
}

TEST(EdgesMask, UniformInputGivesTheCurveOfZeroEverywhere) {
    const int w = 20, h = 13;
    for (float strength : {0.0f, 0.5f, 1.0f}) {
        // A flat image has no edges, so each pixel gets the curve's value at 0. The second
        // argument is 1 for strength 0, 1.0625 for 0.5 and 2 for 1.
        const float want =
            std::clamp(apply_exposure(0.0f, std::pow(strength, 4.0f) + 1.0f, 0.8f, 0.5f), 0.0f, 1.0f);
        // The mask starts at -1, outside the clamped range 0 to 1, so a pixel left unwritten fails
        // the comparison.
        std::vector<float> gray(w * h, 0.37f), mask(w * h, -1.0f);
        RDFX_MakeEdgesMaskPlanarF(gray.data(), mask.data(), w, h, strength);
        for (float v : mask) ASSERT_FLOAT_EQ(v, want);

        grfx::AlignedImage argb(w, h), out(w, h);
        for (size_t i = 0; i < argb.floatCount(); ++i) argb.data()[i] = 0.6f;
        // The gain of 10 must not matter here, since it acts on edges of zero; the expected value
        // is the same as for the planar form.
        RDFX_MakeEdgesMaskARGBFFFF(argb.data(), out.data(), w, h, strength, 10.0f);
        for (size_t i = 0; i < out.pixelCount(); ++i) {
            // Alpha comes first in each pixel and is set to 1, whatever the input held (0.6 here);
            // the three colours carry the mask.
            ASSERT_EQ(out.data()[4 * i], 1.0f);
            for (int c = 1; c < 4; ++c) ASSERT_FLOAT_EQ(out.data()[4 * i + c], want);
        }
    }
}

TEST(EdgesMask, StepEdgeIsBrighterThanFlatArea) {
    const int w = 40, h = 10;
    std::vector<float> gray(w * h), mask(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) gray[y * w + x] = x < 20 ? 0.0f : 1.0f;
    RDFX_MakeEdgesMaskPlanarF(gray.data(), mask.data(), w, h, 0.5f);
    // Column 20 is the first bright one, next to the step, and column 2 lies far inside the dark
    // half.
    EXPECT_GT(mask[5 * w + 20], mask[5 * w + 2] + 0.1f);
    EXPECT_FLOAT_EQ(mask[5 * w + 19], mask[5 * w + 20]);  // symmetric about the step
}

TEST(EdgesMask, PlanarFormHoldsTheValueOfTheARGBForm) {
    const int w = 33, h = 17;
    const std::vector<float> values = pattern(size_t(w) * h * 4);
    grfx::AlignedImage argb(w, h), out(w, h);
    std::copy(values.begin(), values.end(), argb.data());
    RDFX_MakeEdgesMaskARGBFFFF(argb.data(), out.data(), w, h, 0.4f, 10.0f);
    std::vector<float> plane(size_t(w) * h, -1.0f);
    RDFX_MakeEdgesMaskARGBToPlanarF(argb.data(), plane.data(), w, h, 0.4f, 10.0f);
    // Guards against an empty success: two constant masks would also agree pixel for pixel.
    bool varies = false;
    for (size_t i = 0; i < plane.size(); ++i) {
        ASSERT_EQ(plane[i], out.data()[4 * i + 1]) << i;
        varies = varies || plane[i] != plane[0];
    }
    EXPECT_TRUE(varies);
}

TEST(Filterworks, GrayWeightsAndCorneredUpsampler) {
    // Two ARGB pixels, pure red with alpha 1 and pure blue with alpha 0.5. The expected grays are
    // the bare red and blue weights, so alpha must not scale the result.
    const float px[8] = {1, 1, 0, 0, 0.5f, 0, 0, 1};
    float gray[2];
    RDFX_ARGBtoGrayF(px, gray, 2, 1);
    EXPECT_FLOAT_EQ(gray[0], 0.299f);
    EXPECT_FLOAT_EQ(gray[1], 0.114f);

    const std::vector<float> src = {2, 6};
    std::vector<float> dst(3);
    // Corner-aligned enlargement from 2 to 3 samples reads positions 0, 0.5 and 1, giving 2, 4 and
    // 6; half-pixel centres would not put 2 and 6 exactly at the ends.
    filterworks::bilinearGrayUpsample(src.data(), dst.data(), 2, 1, 3, 1);
    EXPECT_EQ(dst, (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(src, (std::vector<float>{2, 6}));
}

TEST(Filterworks, GradientMapWorksInPlace) {
    const int w = 12, h = 7;
    std::vector<float> flat(w * h, 0.4f);
    filterworks::gradientMap(flat.data(), flat.data(), w, h, 2);
    for (float v : flat) EXPECT_EQ(v, 0.0f);

    // A ramp of 0.1 a column has gradient 0.1 everywhere, also through the borders.
    std::vector<float> ramp(w * h), separate(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ramp[y * w + x] = 0.1f * static_cast<float>(x);
    filterworks::gradientMap(ramp.data(), separate.data(), w, h, 0);
    // This call replaces the ramp with its own gradient, so it has to follow the separate run.
    filterworks::gradientMap(ramp.data(), ramp.data(), w, h, 0);
    EXPECT_EQ(ramp, separate);
    for (float v : separate) EXPECT_NEAR(v, 0.1f, 1e-6f);
}

}  // namespace

TEST(EdgesMask, LumaFormsEqualTheMaskOfTheGrayPlane) {
    // With gain 1 the mask of a luma plane is the planar mask of that plane; an ARGB image's
    // mask is the mask of its luma.
    const int w = 37, h = 23;
    const std::vector<float> values = pattern(size_t(w) * h * 4);
    grfx::AlignedImage argb(w, h);
    std::copy(values.begin(), values.end(), argb.data());
    std::vector<float> luma(size_t(w) * h), planar(luma.size()), fromLuma(luma.size()), fromArgb(luma.size());
    // This plane feeds both plane forms, while the ARGB form starts from the image. The results
    // are compared exactly, so the luma step inside the ARGB form must round just as this one
    // does.
    RDFX_ARGBtoGrayF(argb.data(), luma.data(), w, h);
    RDFX_MakeEdgesMaskPlanarF(luma.data(), planar.data(), w, h, 0.6f);
    RDFX_MakeEdgesMaskLumaToPlanarF(luma.data(), fromLuma.data(), w, h, 0.6f, 1.0f);
    RDFX_MakeEdgesMaskARGBToPlanarF(argb.data(), fromArgb.data(), w, h, 0.6f, 1.0f);
    EXPECT_EQ(fromLuma, planar);
    EXPECT_EQ(fromArgb, planar);
}
