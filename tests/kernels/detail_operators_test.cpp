#include "kernels/detail_operators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "argb_images.h"
#include "kernels/RD_Effects.h"
#include "kernels/guided_filter.h"
#include "kernels/resample.h"
#include "kernels/tone_shared.h"
#include "platform/error.h"

namespace {

using argb_images::Image;
using argb_images::randomImage;
using argb_images::uniform;

constexpr int W = 64, H = 48;

// The rows of image (width w) copied into the scratch each call is given, as a decoder
// that makes its rows on demand hands them over.
RDFX_RowSource rowsCopiedFrom(const Image& image, int w) {
    return [&image, w](size_t y, float* scratch) -> const float* {
        std::copy_n(image.data() + y * size_t(w) * 4, size_t(w) * 4, scratch);
        return scratch;
    };
}

}  // namespace

TEST(FastApplying, CarriesTheOperatorsRatioFromTheHalfSizeCopy) {
    Image src = randomImage(W, H, 0.1f, 1.0f, 1), dst(src.size());
    int calls = 0;
    RDFX_FastApplying(src.data(), dst.data(), W, H, [&](float* s, float* d, int w, int h) {
        ++calls;
        EXPECT_EQ(s, d);
        EXPECT_EQ(w, W / 2);
        EXPECT_EQ(h, H / 2);
    });
    EXPECT_EQ(calls, 1);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(dst[i], src[i], 1e-6f);

    // Doubling a uniform image: the ratio is (2v + 1e-4) / (v + 1e-4) everywhere.
    Image flat = uniform(W, H, 0.3f, 0.3f, 0.3f, 0.5f);
    RDFX_FastApplying(flat.data(), flat.data(), W, H, [](float* s, float* d, int w, int h) {
        for (size_t i = 0; i < size_t(w) * h * 4; ++i) d[i] = 2 * s[i];
    });
    EXPECT_NEAR(flat[1], 0.3f * (0.6001f / 0.3001f), 1e-5f);
    EXPECT_NEAR(flat[0], 0.5f * (1.0001f / 0.5001f), 1e-5f);

    // 5 x 3 runs on 2 x 1; a 1-pixel-wide image runs on itself.
    for (auto [w, h, ws, hs] : {std::tuple{5, 3, 2, 1}, std::tuple{1, 4, 1, 4}}) {
        Image s = randomImage(w, h, 0.1f, 1.0f, 2), d(s.size());
        int gotW = 0, gotH = 0;
        RDFX_FastApplying(s.data(), d.data(), w, h, [&](float*, float*, int cw, int ch) { gotW = cw, gotH = ch; });
        EXPECT_EQ(gotW, ws);
        EXPECT_EQ(gotH, hs);
        for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(d[i], s[i], 1e-6f);
    }
}

TEST(Highlights, EstimateIsZeroBelowOneAndFollowsTheBaseAbove) {
    Image dim = randomImage(W, H, 0.0f, 0.99f, 3);
    EXPECT_EQ(RDFX_HighlightsEstimate(dim.data(), W, H, 1.0f), 0.0f);
    // Uniform 1.2: base B = 1 - 1.2 / 2 = 0.4, k = (1 - (ln(1 / 0.8) / ln 0.4 + 0.6) / 0.6) / 0.65.
    Image over = uniform(W, H, 1.2f, 1.2f, 1.2f);
    double k = (1 - (std::log(1 / 0.8) / std::log(0.4) + 0.6) / 0.6) / 0.65;
    EXPECT_NEAR(RDFX_HighlightsEstimate(over.data(), W, H, 1.0f), k, 1e-3);
}

// The enlargement of the ratio is applied row by row: the same numbers as the ratio image
// enlarged at full size by the ARGB bilinear upsampler and multiplied in afterwards.
TEST(FastApplying, RowByRowEnlargementEqualsTheFullSizeOne) {
    const int w = 203, h = 131, ws = w / 2, hs = h * ws / w;
    Image src = randomImage(w, h, 0.05f, 1.5f, 7);
    // An operator that changes alpha too (four ratios enlarged) and one that keeps it (R, G,
    // B ratios enlarged, alpha scaled by the bilinear weights alone).
    struct Case {
        const char* name;
        RDFX_Operator op;
    };
    const Case cases[] = {
        {"every channel",
         [](float* s, float* d, int cw, int ch) {
             for (size_t i = 0; i < size_t(cw) * size_t(ch) * 4; ++i) d[i] = s[i] * (1.0f + 0.01f * float(i % 37)) - 0.02f;
         }},
        {"alpha kept",
         [](float* s, float* d, int cw, int ch) {
             for (size_t i = 0; i < size_t(cw) * size_t(ch) * 4; ++i)
                 d[i] = i % 4 == 0 ? s[i] : s[i] * (1.0f + 0.01f * float(i % 37)) - 0.02f;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Reference: the nearest-sampled half-size copy, the operator, the ratio, a full-size
        // bilinear enlargement, the product.
        auto at = [&](size_t x, size_t y) {
            return (y * size_t(h) / size_t(hs) * size_t(w) + x * size_t(w) / size_t(ws)) * 4;
        };
        Image small(size_t(ws) * size_t(hs) * 4);
        for (size_t y = 0; y < size_t(hs); ++y)
            for (size_t x = 0; x < size_t(ws); ++x)
                for (size_t c = 0; c < 4; ++c) small[(y * size_t(ws) + x) * 4 + c] = src[at(x, y) + c];
        k.op(small.data(), small.data(), ws, hs);
        for (size_t y = 0; y < size_t(hs); ++y)
            for (size_t x = 0; x < size_t(ws); ++x)
                for (size_t c = 0; c < 4; ++c) {
                    float& v = small[(y * size_t(ws) + x) * 4 + c];
                    v = (v + 0.0001f) / (src[at(x, y) + c] + 0.0001f);
                }
        float* up = upsample_bilinear_argb(small.data(), ws, hs, w, h);
        ASSERT_NE(up, nullptr);
        Image want(src.size());
        for (size_t i = 0; i < src.size(); ++i) want[i] = src[i] * up[i];
        std::free(up);

        Image apart(src.size()), inPlace = src, made(src.size());
        RDFX_FastApplying(src.data(), apart.data(), w, h, k.op);
        RDFX_FastApplying(inPlace.data(), inPlace.data(), w, h, k.op);
        // Rows made on demand into the scratch they are given.
        RDFX_FastApplyingRows(rowsCopiedFrom(src, w), made.data(), w, h, k.op);
        for (size_t i = 0; i < src.size(); ++i) {
            ASSERT_EQ(apart[i], want[i]) << i;
            ASSERT_EQ(inPlace[i], want[i]) << i;
            ASSERT_EQ(made[i], want[i]) << i;
        }
    }
}

// The record scan runs by rows in parallel; a sequential scan over the same base plane is
// the reference. Brightness rises row by row (new records in many rows) with noise (ties
// and pixels under the running maximum), so rows depend on the ones before.
TEST(Highlights, EstimateByRowsEqualsTheSequentialScan) {
    const int w = 96, h = 150;
    Image src = randomImage(w, h, 0.0f, 1.0f, 11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &src[(size_t(y) * w + size_t(x)) * 4];
            const float ramp = 0.8f + 0.006f * float(y);
            for (int c = 1; c <= 3; ++c) p[c] = std::round((ramp + 0.05f * p[c]) * 256.0f) / 256.0f;
        }
    std::vector<float> M(size_t(w) * h), B(M.size());
    for (size_t i = 0; i < M.size(); ++i) {
        const float* p = &src[i * 4];
        M[i] = std::max({(2.0f - p[1]) * 0.5f, (2.0f - p[2]) * 0.5f, (2.0f - p[3]) * 0.5f});
    }
    guided_filter_gray_fast(M.data(), B.data(), w, h, rdfx::baseRadius(w, 1.0f), 0.04f);
    float threshold = 1.0f, want = 0.0f;
    int records = 0;
    for (size_t i = 0; i < M.size(); ++i) {
        const float* p = &src[i * 4];
        const float V = std::max({p[1], p[2], p[3]});
        if (!(V >= threshold)) continue;
        const float b = B[i];
        const int largest = p[3] >= p[2] && p[3] >= p[1] ? 3 : (p[2] >= p[1] ? 2 : 1);
        const float k = (1.0f - (std::log(1.0f / (2.0f - p[largest])) / std::log(b) + 1.0f - b) / (1.0f - b)) / 0.65f;
        if (k <= 1.0f) want = k;
        threshold = V;
        ++records;
    }
    ASSERT_GT(records, 20);
    EXPECT_EQ(RDFX_HighlightsEstimate(src.data(), w, h, 1.0f), want);
    EXPECT_EQ(RDFX_HighlightsEstimateRows(rowsCopiedFrom(src, w), w, h, 1.0f), want);
}

TEST(Highlights, RecoversBrightGrayAndLeavesAFullBaseAlone) {
    // A zero channel everywhere gives B = 1: only the Lab round trip remains.
    Image src = randomImage(W, H, 0.05f, 0.95f, 4), dst(src.size());
    for (size_t i = 0; i < src.size(); i += 4) src[i + 1] = 0;
    RDFX_Highlights(src.data(), dst.data(), W, H, 1.0f, 1.0f);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(dst[i], src[i], 1e-4f) << i;
    // Uniform gray 0.9, amount 1: B = 0.55, s = 0.9, o = 0.65 * 0.1 + 0.35, c' = 2 - 1.1 * T(B, o).
    Image gray = uniform(W, H, 0.9f, 0.9f, 0.9f, 0.25f);
    RDFX_Highlights(gray.data(), gray.data(), W, H, 1.0f, 1.0f);
    double o = 0.65 * 0.1 + 0.35;
    double want = 2 - 1.1 * std::pow(0.55, (1 - o) * 0.55 + o - 1);
    for (size_t i = 0; i < gray.size(); i += 4) {
        ASSERT_NEAR(gray[i + 1], want, 1e-3);
        ASSERT_NEAR(gray[i + 3], want, 1e-3);
        ASSERT_EQ(gray[i], 0.25f);  // alpha kept
    }
}

TEST(Highlights, SaturatedOverRangeLightStaysFinite) {
    // Pure over-range green: no red or blue above range, so their spread ratios are 0.
    Image src = uniform(W, H, 0.0f, 2.5f, 0.0f), dst(src.size());
    RDFX_Highlights(src.data(), dst.data(), W, H, 0.5f, 1.0f);
    for (float v : dst) ASSERT_TRUE(std::isfinite(v));
    Image through(src.size());
    RDFX_FastApplying(src.data(), through.data(), W, H,
                      [](float* s, float* d, int w, int h) { RDFX_Highlights(s, d, w, h, 0.5f, 1.0f); });
    for (size_t i = 0; i < through.size(); i += 4) {
        ASSERT_TRUE(std::isfinite(through[i + 1]) && std::isfinite(through[i + 2]) && std::isfinite(through[i + 3]));
        ASSERT_NEAR(through[i], 1.0f, 1e-6f);  // the image keeps its alpha
    }
}

namespace {
std::atomic<int64_t> progressSteps{0};
void countSteps(int64_t steps) { progressSteps += steps; }
}  // namespace

TEST(DetailsMask, FlatIsZeroTexturedPatchIsOneAndProgressCoversThePixels) {
    const int w = 200, h = 100;
    Image flat = uniform(w, h, 0.4f, 0.5f, 0.6f);
    std::vector<float> mask(size_t(w) * h, 7.0f);
    progressSteps = 0;
    RDFX_DetailsMaskARGBFFFF(flat.data(), mask.data(), w, h, countSteps, 1.0f);
    for (float v : mask) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(progressSteps.load(), int64_t(h) * (w / 4 + w / 2 + w / 4));

    // A checkerboard patch in the middle: full mask at its centre, none far away.
    Image patch = flat;
    for (int y = 40; y < 60; ++y)
        for (int x = 90; x < 110; ++x)
            for (int c = 1; c <= 3; ++c) patch[(size_t(y) * w + x) * 4 + c] = float((x + y) % 2);
    RDFX_DetailsMaskARGBFFFF(patch.data(), mask.data(), w, h, nullptr, 1.0f);
    EXPECT_NEAR(mask[size_t(50) * w + 100], 1.0f, 1e-5f);
    EXPECT_EQ(mask[0], 0.0f);
    EXPECT_EQ(mask[size_t(h - 1) * w + w - 1], 0.0f);
    for (float v : mask) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

// The mask by its definition, slowly: the guided-filter difference, a dilation that takes the
// largest value of every (2n + 1)^2 window with clamped edges, the contrast step and a box mean.
std::vector<float> slowDetailsMask(const Image& src, int w, int h, float radius) {
    Image filtered(src.size());
    guided_filter_argb_fast(src.data(), filtered.data(), w, h, radius * 3.8999999f, 1.0f);
    std::vector<float> d(size_t(w) * h), dilated(d.size()), out(d.size());
    for (size_t i = 0; i < d.size(); ++i) {
        float m = 0;
        for (int c = 1; c <= 3; ++c) m = std::max(m, std::fabs(src[4 * i + c] - filtered[4 * i + c]));
        d[i] = std::clamp(m * 0.2f * 30.0f, 0.0f, 1.0f);
    }
    const int n = int(5.0f * radius);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float m = 0;
            for (int j = -n; j <= n; ++j)
                for (int i = -n; i <= n; ++i)
                    m = std::max(m, d[size_t(std::clamp(y + j, 0, h - 1)) * w + size_t(std::clamp(x + i, 0, w - 1))]);
            dilated[size_t(y) * w + x] = std::clamp((m - 0.5f) * 2.0f + 0.5f, 0.0f, 1.0f);
        }
    RDFX_FastBlurPlanarF(out.data(), dilated.data(), w, h, int(radius * 10.0f));
    return out;
}

TEST(DetailsMask, EqualsTheSlowWindowMaximumForWindowsNarrowerAndWiderThanTheImage) {
    // Radii give windows of 3 (n = 1), 13 and 31 (wider than the 23 rows): every way a window
    // can meet the block cuts and the clamped edges.
    struct Case {
        int w, h;
        float radius;
    };
    for (const Case c : {Case{37, 23, 0.3f}, Case{61, 23, 1.25f}, Case{50, 23, 3.1f}, Case{9, 41, 1.0f}}) {
        Image src = randomImage(c.w, c.h, 0.45f, 0.5f, 11u + unsigned(c.w));
        // Sparse spikes so the dilation has isolated maxima to spread.
        for (size_t i = 0; i < size_t(c.w) * c.h; i += 17) src[4 * i + 2] = 1.0f;
        std::vector<float> mask(size_t(c.w) * c.h);
        RDFX_DetailsMaskARGBFFFF(src.data(), mask.data(), c.w, c.h, nullptr, c.radius);
        const std::vector<float> expected = slowDetailsMask(src, c.w, c.h, c.radius);
        for (size_t i = 0; i < mask.size(); ++i)
            ASSERT_EQ(mask[i], expected[i]) << "case " << c.w << "x" << c.h << " radius " << c.radius << " at " << i;
    }
}

TEST(Clarity, ZeroAmountIsTheSourceAndPositiveAmountRaisesMidToneContrast) {
    Image src(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) src[(size_t(y) * W + x) * 4 + c] = 0.5f + 0.08f * std::sin(x * 0.7f) * std::cos(y * 0.5f);
    Image dst(src.size(), 7.0f);
    RDFX_ClarityARGBFFFF(dst.data(), src.data(), W, H, 0.0f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], 7.0f);
        for (int c = 1; c <= 3; ++c) ASSERT_EQ(dst[i + c], src[i + c]);
    }
    RDFX_ClarityARGBFFFF(dst.data(), src.data(), W, H, 1.0f, 1.0f);
    double before = 0, after = 0;
    for (size_t i = 0; i < src.size(); i += 4) {
        before += (src[i + 1] - 0.5) * (src[i + 1] - 0.5);
        after += (dst[i + 1] - 0.5) * (dst[i + 1] - 0.5);
    }
    EXPECT_GT(after, before * 1.05);
    EXPECT_THROW(RDFX_ClarityARGBFFFF(src.data(), src.data(), W, H, 1.0f, 1.0f), gw::PreconditionError);
}

TEST(MicroSharpness, InPlaceGivesTheSameAsIntoAnotherBuffer) {
    Image src = randomImage(W, H, 0.0f, 1.0f, 5u), dst(src.size());
    RDFX_MicroSharpness(src.data(), dst.data(), W, H, 1.0f, 8.0f, 1.2f, 0.4f, 0.755f);
    RDFX_MicroSharpness(src.data(), src.data(), W, H, 1.0f, 8.0f, 1.2f, 0.4f, 0.755f);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(src[i], dst[i]) << i;
}

TEST(MicroSharpness, UniformImageKeepsItsColourWithOpaqueAlpha) {
    Image src = uniform(W, H, 0.2f, 0.6f, 1.3f, 0.3f), dst(src.size());
    RDFX_MicroSharpness(src.data(), dst.data(), W, H, 1.0f, 1.0f, 2.0f, 0.5f, 0.5f);
    for (size_t i = 0; i < dst.size(); i += 4) {
        ASSERT_EQ(dst[i], 1.0f);
        ASSERT_NEAR(dst[i + 1], 0.2f, 1e-3f);
        ASSERT_NEAR(dst[i + 2], 0.6f, 1e-3f);
        ASSERT_NEAR(dst[i + 3], 1.0f, 1e-3f);
    }
}

namespace {

// Wider than one block of a row, and not a multiple of eight.
constexpr int RW = 300, RH = 41;

double lumaExact(const float* p) { return 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3]; }

}  // namespace

TEST(MicroSharpness, EqualsTheDoublePrecisionFormulaOnTheBlurredImage) {
    // The reference blurs the colour image and takes its luma (the kernel blurs the luma), and
    // takes the logarithm of libm; the edge mask is the kernel's.
    const Image src = randomImage(RW, RH, 0.0f, 1.0f, 21);
    struct Case {
        float zoom, amount, radius, dehalo, strength;
    };
    for (const Case& c : {Case{1.0f, 8.0f, 1.2f, 0.4f, 0.755f}, Case{0.5f, 16.0f, 0.5f, 0.0f, 0.3f},
                          Case{1.0f, 4.0f, 2.4f, 1.0f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << c.amount << " " << c.radius << " " << c.dehalo);
        const float r = c.zoom * c.radius * float(RW) / float(std::min(RW, 1024));
        Image blurred(src.size()), dst(src.size(), 7.0f), inPlace = src;
        RDFX_GaussianBlurARGBFFFF(blurred.data(), src.data(), RW, RH, r);
        std::vector<float> mask(size_t(RW) * RH);
        RDFX_MakeEdgesMaskARGBToPlanarF(src.data(), mask.data(), RW, RH, c.strength, 10.0f);
        RDFX_MicroSharpness(src.data(), dst.data(), RW, RH, c.zoom, c.amount, c.radius, c.dehalo, c.strength);
        RDFX_MicroSharpness(inPlace.data(), inPlace.data(), RW, RH, c.zoom, c.amount, c.radius, c.dehalo, c.strength);
        double worst = 0;
        for (size_t i = 0; i < mask.size(); ++i) {
            const float* p = &src[4 * i];
            const double ys = std::min(1.0, lumaExact(p)), D = ys - std::min(1.0, lumaExact(&blurred[4 * i]));
            const double s = std::fabs(16 * D) * c.dehalo;
            double A = (1 - std::min(1.0, s)) * D;
            if (A > 0) A += (std::clamp(std::log(A) / 10, 0.0, 1.0) - A) * c.dehalo;
            const double y = std::clamp(ys * (A * c.amount + 1), 0.0, 1.0);
            const double cb = -0.1687 * p[1] - 0.3313 * p[2] + 0.5 * p[3], cr = 0.5 * p[1] - 0.4187 * p[2] - 0.0813 * p[3];
            const double want[3] = {y + 1.402 * cr, y - 0.34414 * cb - 0.71414 * cr, y + 1.772 * cb};
            ASSERT_EQ(dst[4 * i], 1.0f);
            for (int k = 0; k < 3; ++k) {
                const double v = std::clamp(p[1 + k] + (want[k] - p[1 + k]) * mask[i], 0.0, 1.0);
                worst = std::max(worst, std::fabs(dst[4 * i + 1 + k] - v));
                ASSERT_EQ(dst[4 * i + 1 + k], inPlace[4 * i + 1 + k]) << i;
            }
        }
        EXPECT_LE(worst, 2e-5);
    }
}

TEST(Clarity, EqualsTheDoublePrecisionFormulaOverTheSameBases) {
    const Image src = randomImage(RW, RH, 0.0f, 1.0f, 22);
    for (float amount : {1.3f, 0.4f}) {
        const float units = float(RW) / 1024.0f;
        Image filtered(src.size());
        guided_filter_argb_fast(src.data(), filtered.data(), RW, RH, 50.0f * units, 0.12f);
        const size_t n = size_t(RW) * RH;
        std::vector<float> x(n), m(n), m2(n);
        for (size_t i = 0; i < n; ++i) {
            x[i] = float(std::clamp(lumaExact(&src[4 * i]) - lumaExact(&filtered[4 * i]) + 0.5, 0.0, 1.0));
            m[i] = x[i] > 0.7647059f || x[i] < 0.23529412f ? 0.0f : 1.0f;
        }
        guided_filter_gray_fast(m.data(), m2.data(), RW, RH, float(int(20.0f * units)), 0.12f);
        Image dst(src.size(), 7.0f);
        RDFX_ClarityARGBFFFF(dst.data(), src.data(), RW, RH, amount, 1.0f);
        double worst = 0;
        for (size_t i = 0; i < n; ++i) {
            const double t = std::clamp(double(amount) * m2[i], 0.0, 1.0);
            ASSERT_EQ(dst[4 * i], 7.0f);
            for (int k = 1; k <= 3; ++k) {
                const double c = src[4 * i + k];
                const double v = c < 0.5 ? 2 * c * x[i] : 1 - 2 * (1 - c) * (1 - x[i]);
                worst = std::max(worst, std::fabs(dst[4 * i + k] - (c + (v - c) * t)));
            }
        }
        EXPECT_LE(worst, 2e-6) << amount;
    }
}
