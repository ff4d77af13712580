/*
 * Tests the contrast, tonal map and tone operators on float images of four values per pixel, alpha
 * first. The first tests use uniform images, ramps and neutral settings, where the result follows
 * from a short formula or a direction. The later ones compare whole random images with slow
 * double-precision references, which take their edge-aware bases from the same guided filter as a
 * shared input, so a difference points at the per-pixel arithmetic. Destinations are often
 * prefilled with 7, a value the operators would not produce as alpha, to show that a separate
 * destination keeps its own alpha.
 */
#include "kernels/tone_operators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "argb_images.h"
#include "kernels/guided_filter.h"
#include "kernels/tone_shared.h"
#include "platform/error.h"

namespace {

using argb_images::Image;
using argb_images::randomImage;
using argb_images::uniform;

// A horizontal gray ramp from 0 to 1.
Image grayRamp(int w, int h) {
    // The width must be at least 2, since the last column divides by w - 1 to land exactly on 1.
    Image im(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = float(x) / float(w - 1);
            float* p = &im[(size_t(y) * w + x) * 4];
            p[0] = 1, p[1] = p[2] = p[3] = v;
        }
    return im;
}

// The S-curve at t = 1 keeps 0, 0.5 and 1 in place and pushes other values away from the middle:
// 0.3 goes to 2 * 0.09 = 0.18 and 0.7 to 1 - 2 * 0.09 = 0.82.
float overlay(float v, float t) { return v < 0.5f ? 2 * v * v * t : 1 - 2 * (1 - v) * (1 - v * t); }

// Returns the text of a broken precondition so a test can compare it. Other exceptions pass
// through and fail the test.
std::string preconditionText(const std::function<void()>& call) {
    try {
        call();
    } catch (const gw::PreconditionError& e) {
        return e.what();
    }
    return "no error";
}

constexpr int W = 64, H = 48;

}  // namespace

TEST(SmartContrast, ZeroAmountReturnsTheClampedSourceAndKeepsAlpha) {
    Image src = randomImage(W, H, -0.3f, 1.3f, 1), dst(src.size(), 7.0f);
    RDFX_SmartContrast(src.data(), dst.data(), W, H, 0.0f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], 7.0f);
        for (int c = 1; c <= 3; ++c) ASSERT_EQ(dst[i + c], std::clamp(src[i + c], 0.0f, 1.0f)) << i;
    }
}

TEST(SmartContrast, UniformImagesFollowTheSCurveAndBlackStaysBlack) {
    // A uniform image has base = gray, so t = 1 and each value moves toward Ov(v, 1).
    for (float v : {0.0f, 0.3f, 0.7f})
        for (float amount : {0.5f, 1.0f, -0.5f}) {
            Image src = uniform(W, H, v, v, v), dst(src.size());
            RDFX_SmartContrast(src.data(), src.data(), W, H, amount, 1.0f);  // in place
            // A negative amount works on the inverted value and inverts back. For v = 0.3 and
            // amount -0.5, u = 0.7 has overlay 0.82, moved = 0.7 - 0.06 = 0.64 and want = 0.36,
            // which is closer to the middle.
            float u = amount < 0 ? 1 - v : v;
            float moved = u + (overlay(u, 1) - u) * amount;
            float want = amount < 0 ? 1 - moved : moved;
            for (size_t i = 0; i < src.size(); i += 4) ASSERT_NEAR(src[i + 1], want, 1e-4f) << v << " " << amount;
        }
}

// Channels may move as far as 0.1 or 0.9. For gray 0.3 the full curve reaches 0.18, so limit 1
// comes back unchanged, while limit 5 is cut to the 5/3 that lands on 0.1.
TEST(SmartContrastPositiveEstimate, BoundsTheAmountByTheChannelLimits) {
    struct Case {
        float r, g, b, limit, want;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, 0.8f, 0.8f},   // Ov(0.5, 1) = 0.5: nothing moves
        {0.0f, 0.0f, 0.0f, -2.0f, -2.0f},  // black has no usable gray: the limit even when negative
        {0.3f, 0.3f, 0.3f, 5.0f, (0.1f - 0.3f) / (0.18f - 0.3f)},  // moves down to 0.1 at k = 5/3
        {0.3f, 0.3f, 0.3f, 1.0f, 1.0f},
        {0.95f, 0.5f, 0.5f, 1.0f, 0.0f},  // already above 0.9 and pushed further up
    };
    for (const Case& c : cases) {
        Image src = uniform(W, H, c.r, c.g, c.b);
        float got = RDFX_SmartContrastPositiveEstimate(src.data(), W, H, c.limit, 1.0f);
        EXPECT_NEAR(got, c.want, 2e-3f) << c.r << " " << c.limit;
    }
}

// With both strengths at 0 the tone gain is b to the power 0, which is 1, so only rounding in the
// colour conversion remains and a tolerance is enough. Values above 1 must survive, because only
// the lower side is clamped.
TEST(TonalMap, NeutralSettingsReturnTheSourceClampedBelowAndKeepGray) {
    Image src = randomImage(W, H, -0.5f, 1.5f, 2), before = src, dst(src.size(), 7.0f);
    RDFX_TonalMap(src.data(), dst.data(), W, H, 0, 0, 0, 1.0f);
    EXPECT_EQ(src, before);
    for (size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], 7.0f);
        for (int c = 1; c <= 3; ++c) ASSERT_NEAR(dst[i + c], std::max(0.0f, src[i + c]), 1e-3f) << i;
    }
    Image ramp = grayRamp(W, H), out(ramp.size());
    RDFX_TonalMap(ramp.data(), out.data(), W, H, 0.7f, -0.4f, 2.0f, 1.0f);
    for (size_t i = 0; i < out.size(); i += 4) {
        // Exact equality is intended: equal channels must stay equal to the last bit, or gray
        // would pick up a tint.
        ASSERT_EQ(out[i + 1], out[i + 2]);
        ASSERT_EQ(out[i + 2], out[i + 3]);
    }
}

TEST(TonalMap, HighlightsDarkenAndShadowsLift) {
    Image ramp = grayRamp(W, H), out(ramp.size());
    RDFX_TonalMap(ramp.data(), out.data(), W, H, 0.8f, 0, 1.0f, 1.0f);
    double change = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_LE(out[i + 1], ramp[i + 1] + 1e-3f);
        change += ramp[i + 1] - out[i + 1];
    }
    // The per-pixel checks would also pass if nothing changed, so the sum over the 3072 pixels
    // proves that the setting has an effect.
    EXPECT_GT(change, 1.0);
    RDFX_TonalMap(ramp.data(), out.data(), W, H, 0, 0.8f, 1.0f, 1.0f);
    change = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_GE(out[i + 1], ramp[i + 1] - 1e-3f);
        change += out[i + 1] - ramp[i + 1];
    }
    EXPECT_GT(change, 1.0);
}

TEST(SmartTone, ZeroAmountIsExactAndTheSignSetsTheDirection) {
    Image src = randomImage(W, H, 0.0f, 1.0f, 3), dst(src.size(), 7.0f);
    RDFX_SmartTone(src.data(), dst.data(), W, H, 0.0f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4) {
        ASSERT_EQ(dst[i], 7.0f);
        for (int c = 1; c <= 3; ++c) ASSERT_EQ(dst[i + c], src[i + c]);
    }
    Image up(src.size()), down(src.size());
    RDFX_SmartTone(src.data(), up.data(), W, H, 0.6f, 1.0f);
    RDFX_SmartTone(src.data(), down.data(), W, H, -0.6f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4)
        for (int c = 1; c <= 3; ++c) {
            ASSERT_GE(up[i + c], src[i + c]);
            ASSERT_LE(down[i + c], src[i + c]);
        }
    // Uniform 0.4, amount 0.5: base 0.4, gain 0.4^(0.65 * 0.5 * (0.4 - 1)).
    Image flat = uniform(W, H, 0.4f, 0.4f, 0.4f);
    RDFX_SmartTone(flat.data(), flat.data(), W, H, 0.5f, 1.0f);
    // The gain is 0.4^-0.195, about 1.196, so 0.4 rises to about 0.478.
    EXPECT_NEAR(flat[1], 0.4f * std::pow(0.4f, 0.65f * 0.5f * (0.4f - 1.0f)), 1e-5f);
}

TEST(SmartTone, NonFinitePixelsAreBrokenPreconditions) {
    Image src = uniform(W, H, 0.5f, 0.5f, 0.5f), dst(src.size());
    src[4 * 100 + 1] = NAN;
    EXPECT_EQ(preconditionText([&] { RDFX_SmartTone(src.data(), dst.data(), W, H, 0.5f, 1.0f); }),
              "!isnan(r) && !isinf(r)");
    // The image is rebuilt so that the green value is its only bad one. With the earlier NaN still
    // in red, the message would name r.
    src = uniform(W, H, 0.5f, 0.5f, 0.5f);
    src[4 * 100 + 2] = INFINITY;
    EXPECT_EQ(preconditionText([&] { RDFX_SmartTone(src.data(), dst.data(), W, H, 0.5f, 1.0f); }),
              "!isnan(g) && !isinf(g)");
}

// The constraint comes from the amount A at which the gain reaches q. For gray 0.2 the gain is
// 0.2^(-0.52 * A), and reaching 3.5 takes A of about 1.5, which is beyond 1 and so leaves the
// limit at 1.
TEST(SmartToneGetMaxTrusted, LimitsFollowTheReferenceLuma) {
    // No base strictly inside (0, 1): nothing constrains.
    Image black = uniform(W, H, 0, 0, 0), bright = uniform(W, H, 2, 2, 2);
    EXPECT_EQ(RDFX_SmartToneGetMaxTrusted(black.data(), black.data(), W, H, 1.0f, 3.5f), 1.0f);
    EXPECT_EQ(RDFX_SmartToneGetMaxTrusted(bright.data(), bright.data(), W, H, 1.0f, 3.5f), 1.0f);
    // Uniform 0.2 against itself: q = factor. With factor 1 the gain must stay 1, amount A = 0,
    // so the limit is (1 - 0) * 0.2^2 + 0.
    Image gray = uniform(W, H, 0.2f, 0.2f, 0.2f);
    EXPECT_NEAR(RDFX_SmartToneGetMaxTrusted(gray.data(), gray.data(), W, H, 1.0f, 1.0f), 0.04f, 1e-4f);
    // With factor 3.5 the amount that reaches q is above 1: no constraint.
    EXPECT_EQ(RDFX_SmartToneGetMaxTrusted(gray.data(), gray.data(), W, H, 1.0f, 3.5f), 1.0f);
}

// Slow references in double precision: the per-pixel formulas of the operators over the same
// edge-aware bases (the guided filter has tests of its own), so that they check the block
// loops and the fast tone gain.
namespace {

// The exponent equals (o - 1) * (1 - b), so the gain is 1 when o = 1 or b = 1. With o below 1 and
// b between 0 and 1 it exceeds 1: b = 0.25, o = 0.35 gives 0.25^-0.4875, about 1.97. b must be
// positive, because 0 to a negative power is infinite.
double toneGainExact(double b, double o) { return std::pow(b, (1.0 - o) * b + o - 1.0); }
// The weights add up to 1, so a gray pixel's luma is its own value.
double lumaExact(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Chroma is centred on 0 with no offset, so gray has cb = cr = 0 and changing y alone keeps it
// gray.
struct YCbCrExact {
    double y, cb, cr;
};
YCbCrExact toYCbCrExact(double r, double g, double b) {
    return {lumaExact(r, g, b), -0.1687 * r - 0.3313 * g + 0.5 * b, 0.5 * r - 0.4187 * g - 0.0813 * b};
}
// The rounded coefficients undo toYCbCrExact only approximately, and results may leave [0, 1].
// Clamping is up to the caller.
void fromYCbCrExact(double y, double cb, double cr, double* rgb) {
    rgb[0] = y + 1.402 * cr;
    rgb[1] = y - 0.34414 * cb - 0.71414 * cr;
    rgb[2] = y + 1.772 * cb;
}

// The radius follows from the width alone, with the same scale of 1 that the tests pass to the
// operators. A different scale here would give another base and make the comparison meaningless.
std::vector<float> baseOf(const std::vector<float>& plane, int w, int h, float eps) {
    std::vector<float> base(plane.size());
    guided_filter_gray_fast(plane.data(), base.data(), w, h, rdfx::baseRadius(w, 1.0f), eps);
    return base;
}

// The hue and value of (r, g, b) with saturation S, by the sector table.
void withSaturationExact(double S, double* c) {
    const double r = std::max(0.0, c[0]), g = std::max(0.0, c[1]), b = std::max(0.0, c[2]);
    const double V = std::max({r, g, b}), C = V - std::min({r, g, b});
    double H = 0;
    // Adding 6 before fmod keeps the hue in [0, 6) when g is below b. For (0.8, 0.4, 0.2), V =
    // 0.8, C = 0.6 and H = 1/3, which is sector 0. Gray has no hue and keeps H = 0.
    if (C > 0) H = V == r ? std::fmod((g - b) / C + 6.0, 6.0) : V == g ? (b - r) / C + 2.0 : (r - g) / C + 4.0;
    if (!(S > 0)) {
        c[0] = c[1] = c[2] = V;
        return;
    }
    // For that same colour with S = 0.75, p = 0.2 and u = 0.4, so row 0 returns (0.8, 0.4, 0.2)
    // unchanged. With S = 0.5 the maximum stays and the others rise to about 0.53 and 0.4.
    const int sector = std::min(int(H), 5);
    const double f = H - sector, p = V * (1 - S), q = V * (1 - S * f), u = V * (1 - S * (1 - f));
    const double table[6][3] = {{V, u, p}, {q, V, p}, {p, V, u}, {p, q, V}, {u, p, V}, {V, p, q}};
    std::copy(table[sector], table[sector] + 3, c);
}

// Works in two passes: highlights on the inverted image, then shadows on the result of the first
// pass. The source's saturation is saved at the start and put back at the end, since changing luma
// alone would shift it.
Image tonalMapReference(const Image& src, int w, int h, float highlights, float shadows, float contrast) {
    // Negative highlights count double, so -1 gives s = -2 and an oS of 2.3, while +1 gives 0.35.
    const float s = highlights < 0 ? 2.0f * highlights : highlights;
    const float k = 1.5f * contrast;
    const size_t n = size_t(w) * h;
    std::vector<float> gray(n), sat(n);
    for (size_t i = 0; i < n; ++i) {
        const float* p = &src[4 * i];
        // The first base is built from the inverted luma, so bright areas have a small base and
        // receive the stronger gain.
        gray[i] = float(0.9 * lumaExact(1 - clamp01(p[1]), 1 - clamp01(p[2]), 1 - clamp01(p[3])));
        const double r = std::max(0.0f, p[1]), g = std::max(0.0f, p[2]), b = std::max(0.0f, p[3]);
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        sat[i] = float(mx - mn > 0 && mx > 0 ? (mx - mn) / mx : 0.0);
    }
    // For highlights 0.7 and contrast 2, k is 3 and the filter's eps is 0.04 * (3 * 0.7 + 1) =
    // 0.124.
    std::vector<float> base = baseOf(gray, w, h, 0.04f * (k * s + 1.0f));
    std::vector<double> d(3 * n);
    const double oS = 1.0f - 0.65f * s;
    for (size_t i = 0; i < n; ++i) {
        const float* p = &src[4 * i];
        double* c = &d[3 * i];
        // Without a positive base the power has no finite value, so the pixel skips the curve and
        // is only clamped below. The negated comparison sends NaN here too.
        if (!(base[i] > FLT_MIN)) {
            for (int ch = 0; ch < 3; ++ch) c[ch] = std::max(0.0f, p[1 + ch]);
        } else {
            const double hg = toneGainExact(base[i], oS);
            const YCbCrExact yc = toYCbCrExact(1 - clamp01(p[1]), 1 - clamp01(p[2]), 1 - clamp01(p[3]));
            double inv[3];
            // The factor on the inverted luma runs from 1 at y = 0, which is white, to hg at y =
            // 1, which is black. White therefore stays white whatever the gain.
            fromYCbCrExact(yc.y * ((1 - hg) * (1 - yc.y) + hg), yc.cb, yc.cr, inv);
            // Clamping cut off whatever lay above 1, so that excess is added back: a channel of
            // 1.3 gets its 0.3 again.
            for (int ch = 0; ch < 3; ++ch) c[ch] = 1 - inv[ch] + std::max(0.0f, p[1 + ch] - 1.0f);
        }
        // Reuses the gray plane for the second base, which must see the image after the highlights
        // pass and not the source.
        gray[i] = float(lumaExact(std::max(0.0, c[0]), std::max(0.0, c[1]), std::max(0.0, c[2])));
    }
    base = baseOf(gray, w, h, 0.04f * (k * shadows + 1.0f));
    const double oH = 1.0f - 0.65f * shadows;
    Image out(src.size());
    for (size_t i = 0; i < n; ++i) {
        double c[3] = {std::max(0.0, d[3 * i]), std::max(0.0, d[3 * i + 1]), std::max(0.0, d[3 * i + 2])};
        if (base[i] > FLT_MIN) {
            // Luma can pass 1 here, so the base is capped. Above 1 the exponent would change sign
            // and the gain would turn the other way.
            const double hg = toneGainExact(std::clamp(base[i], 0.0f, 1.0f), oH);
            const YCbCrExact yc = toYCbCrExact(c[0], c[1], c[2]);
            // Here the factor is hg at black and 1 at white, the mirror of the first pass, so
            // shadows move while white stays.
            fromYCbCrExact(yc.y * ((1 - hg) * yc.y + hg), yc.cb, yc.cr, c);
        }
        // Saturation goes back last, after both passes, and keeps the largest channel as it is.
        withSaturationExact(sat[i], c);
        out[4 * i] = src[4 * i];
        for (int ch = 0; ch < 3; ++ch) out[4 * i + 1 + ch] = float(c[ch]);
    }
    return out;
}

Image smartToneReference(const Image& src, int w, int h, float amount) {
    const float a = std::fabs(amount);
    const bool darken = amount < 0;
    // Darkening maps v to (2 - v) / 2, so 0 to 1 becomes 1 to 0.5, brightens that and maps back
    // with 2 - 2c. For a uniform 0.4 at amount -0.5, 0.8 gains a factor of about 1.0146 and
    // returns as about 0.377.
    auto prepared = [&](float v) { return darken ? (2.0 - v) * 0.5 : double(v); };
    const size_t n = size_t(w) * h;
    std::vector<float> m(n);
    // The largest prepared channel drives the base. When darkening, that is the smallest channel
    // of the source.
    for (size_t i = 0; i < n; ++i) m[i] = float(std::max({prepared(src[4 * i + 1]), prepared(src[4 * i + 2]), prepared(src[4 * i + 3])}));
    const std::vector<float> base = baseOf(m, w, h, 0.04f * (1.5f * a + 1.0f));
    Image out(src.size());
    for (size_t i = 0; i < n; ++i) {
        // One gain serves all three channels. Black pixels and pixels without a usable base get 1
        // and pass through unchanged.
        const double g = m[i] > FLT_MIN && base[i] > FLT_MIN ? toneGainExact(base[i], 1.0f - 0.65f * a) : 1.0;
        out[4 * i] = src[4 * i];
        for (int ch = 1; ch <= 3; ++ch) {
            const double c = prepared(src[4 * i + ch]) * g;
            out[4 * i + ch] = float(darken ? 2 - 2 * c : c);
        }
    }
    return out;
}

// Alpha sits at each multiple of 4 and is left out, because the references copy it from the source
// while a separate destination keeps its own.
float maxColourDifference(const Image& a, const Image& b) {
    float m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// Wider than one block of a row, and not a multiple of eight.
constexpr int RW = 300, RH = 41;

}  // namespace

TEST(ToneGain, FastFormStaysWithinItsBoundOfTheDoublePrecisionFormula) {
    // b over [2^-20, 4], densely in its logarithm; o over the operators' range [0.3, 2.4].
    constexpr int kSteps = 256 * 400;
    // toneGainBlock handles kBlock values per call, so the sample count has to be a multiple of
    // kBlock or the last call would run past the vectors.
    std::vector<float> b(kSteps), gain(kSteps);
    for (int k = 0; k < kSteps; ++k) b[size_t(k)] = std::exp2(-20.0f + 22.0f * float(k) / float(kSteps - 1));
    double worst = 0;
    // With o = 1 - 0.65 * strength, 0.35 stands for strength 1, 0.415 for 0.9 and 1.65 for -1.
    // 0.99 and 1.01 sit on both sides of the point where the exponent vanishes.
    for (float o : {0.3f, 0.35f, 0.415f, 0.7f, 0.99f, 1.0f, 1.01f, 1.3f, 1.65f, 2.0f, 2.4f}) {
        for (size_t k = 0; k < b.size(); k += rdfx::kBlock) rdfx::toneGainBlock(&b[k], o, &gain[k]);
        for (size_t k = 0; k < b.size(); ++k) {
            const double want = toneGainExact(b[k], o);
            // The error is relative, since the gain covers a wide range and an absolute bound
            // would say little about small gains.
            worst = std::max(worst, std::fabs(double(gain[k]) - want) / want);
        }
    }
    EXPECT_LE(worst, 6e-6);
    // Exactly 1 where the exponent is 0 (o = 1 or b = 1).
    alignas(32) float ones[rdfx::kBlock], some[rdfx::kBlock], out[rdfx::kBlock];
    for (size_t k = 0; k < rdfx::kBlock; ++k) ones[k] = 1.0f, some[k] = 1e-6f + float(k) * 0.015f;
    rdfx::toneGainBlock(some, 1.0f, out);
    for (float v : out) ASSERT_EQ(v, 1.0f);
    rdfx::toneGainBlock(ones, 0.35f, out);
    for (float v : out) ASSERT_EQ(v, 1.0f);
}

TEST(PixelBlocks, VectorLogarithmAndPowerEqualTheScalarFormsLaneByLane) {
    // Positive floats from subnormal to the largest, in steps of representations, then the
    // special values; exp2Scaled over fractions and scales that reach both ends of the range.
    std::vector<float> x;
    // Bit patterns of positive floats rise with their value, and 0x7f800000 is infinity. Stepping
    // through the patterns therefore samples each magnitude evenly, about 53000 values in all.
    for (uint32_t bits = 1; bits < 0x7f800000u; bits += 40009u) x.push_back(std::bit_cast<float>(bits));
    for (float v : {0.0f, INFINITY, NAN, -1.0f, 1.0f, FLT_MIN, 1.41421356f}) x.push_back(v);
    while (x.size() % 8) x.push_back(0.5f);
    for (size_t i = 0; i < x.size(); i += 8) {
        const rdfx::v8f l = rdfx::log2Fast8(rdfx::load8(&x[i]));
        for (size_t k = 0; k < 8; ++k) {
            const float want = grfx::log2Fast(x[i + k]);
            // Comparing bits also tells 0 from -0. NaNs are matched by kind only, as their bits
            // may differ.
            ASSERT_TRUE(std::bit_cast<uint32_t>(l[k]) == std::bit_cast<uint32_t>(want) || (std::isnan(l[k]) && std::isnan(want)))
                << x[i + k];
        }
    }
    for (float k : {-300.0f, -252.0f, -30.0f, 0.0f, 7.0f, 128.0f, 254.0f, 300.0f})
        for (float w = -4.0f; w <= 4.0f; w += 0.0625f) {
            const rdfx::v8f got = rdfx::exp2Scaled8(rdfx::splat8(w), rdfx::splat8(k));
            // All eight lanes hold the same input, so one lane stands for the result.
            ASSERT_EQ(std::bit_cast<uint32_t>(got[3]), std::bit_cast<uint32_t>(grfx::fastpow_detail::exp2Scaled(w, k)))
                << w << " " << k;
        }
}

TEST(TonalMap, EqualsTheDoublePrecisionFormulaOverTheSameBases) {
    struct Case {
        float highlights, shadows, contrast;
    };
    // The cases mix the signs of both strengths, so the doubling of negative highlights and gains
    // on both sides of 1 are reached.
    const Case cases[] = {{0.7f, -0.4f, 2.0f}, {-0.5f, 0.6f, 1.0f}, {0.3f, 0.3f, 4.0f}, {-1.0f, -1.0f, 0.5f}};
    // Values beyond [0, 1] on both sides take every branch; a few black pixels have no usable base.
    Image src = randomImage(RW, RH, -0.2f, 1.3f, 11);
    for (int i = 0; i < 40; ++i) src[4 * size_t(i * 97) + 1] = src[4 * size_t(i * 97) + 2] = src[4 * size_t(i * 97) + 3] = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.highlights << " " << c.shadows << " " << c.contrast);
        const Image want = tonalMapReference(src, RW, RH, c.highlights, c.shadows, c.contrast);
        Image dst(src.size(), 7.0f), inPlace = src;
        RDFX_TonalMap(src.data(), dst.data(), RW, RH, c.highlights, c.shadows, c.contrast, 1.0f);
        RDFX_TonalMap(inPlace.data(), inPlace.data(), RW, RH, c.highlights, c.shadows, c.contrast, 1.0f);
        EXPECT_LE(maxColourDifference(dst, want), 3e-5f);
        EXPECT_EQ(dst[0], 7.0f);  // a separate destination keeps its alpha
        // Colours must match bit for bit between a separate destination and an in-place run, which
        // would break if a later step read pixels already overwritten. Alpha in place is the
        // source's own.
        for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(i % 4 ? dst[i] : src[i], inPlace[i]) << i;
    }
}

TEST(SmartTone, EqualsTheDoublePrecisionFormulaOverTheSameBase) {
    const Image src = randomImage(RW, RH, 0.0f, 1.2f, 12);
    // Both signs are needed, because darkening takes the inverted path through the formula.
    for (float amount : {0.8f, 0.3f, -0.5f, -0.9f}) {
        SCOPED_TRACE(amount);
        const Image want = smartToneReference(src, RW, RH, amount);
        Image dst(src.size(), 7.0f), inPlace = src;
        RDFX_SmartTone(src.data(), dst.data(), RW, RH, amount, 1.0f);
        RDFX_SmartTone(inPlace.data(), inPlace.data(), RW, RH, amount, 1.0f);
        EXPECT_LE(maxColourDifference(dst, want), 2e-5f);
        EXPECT_EQ(dst[0], 7.0f);
        for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(i % 4 ? dst[i] : src[i], inPlace[i]) << i;
    }
}
