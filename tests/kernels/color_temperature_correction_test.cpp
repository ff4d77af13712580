#include "kernels/ColorTemperatureCorrection.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/color_temperature_reference.h"
#include "kernels/colorspace.h"

namespace {

// ARGB image of n pixels of one colour, alpha 0.75.
std::vector<float> card(size_t n, float r, float g, float b) {
    std::vector<float> img(4 * n);
    for (size_t i = 0; i < n; ++i) {
        img[4 * i] = 0.75f;
        img[4 * i + 1] = r;
        img[4 * i + 2] = g;
        img[4 * i + 3] = b;
    }
    return img;
}

// An sRGB card whose chromaticity is (x, y) at luminance Y.
std::vector<float> cardOfChromaticity(size_t n, double x, double y, double Y) {
    float r, g, b;
    Xyz2Rgb(&r, &g, &b, static_cast<float>(x / y * Y), static_cast<float>(Y), static_cast<float>((1 - x - y) / y * Y));
    return card(n, r, g, b);
}

// Colours that vary, so that a change anywhere shows.
std::vector<float> variedTarget(size_t n) {
    std::vector<float> img(4 * n);
    uint32_t s = 7;
    for (float& v : img) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) / 16777216.0f;
    }
    return img;
}

void chromaticity(const float* argb, double* x, double* y) {
    float X, Y, Z;
    Rgb2Xyz(&X, &Y, &Z, argb[1], argb[2], argb[3]);
    *x = X / (X + Y + Z);
    *y = Y / (X + Y + Z);
}

TEST(ColorTemperatureCorrection, LocusMatchesThePublishedPoints) {
    double x, y;
    grfx::temperature_to_xy(6500, &x, &y);
    EXPECT_NEAR(x, 0.3135, 1e-4);
    EXPECT_NEAR(y, 0.3237, 1e-4);
    // Illuminant A: 2856 K with the older radiation constant, about 2848 K today.
    grfx::temperature_to_xy(2848, &x, &y);
    EXPECT_NEAR(x, 0.4476, 5e-4);
    EXPECT_NEAR(y, 0.4074, 5e-4);
    grfx::temperature_to_xy(5000, &x, &y);
    EXPECT_NEAR(x, 0.3451, 5e-4);
    EXPECT_NEAR(y, 0.3516, 5e-4);
}

TEST(ColorTemperatureCorrection, TintMovesAlongTheRayFromTheEpicentreUpToXPlusYIsOne) {
    double x0, y0, x, y;
    grfx::temperature_to_xy(3000, &x0, &y0);
    grfx::grfx_temperature_tint_to_xy(3000, 0.0, &x, &y);
    EXPECT_DOUBLE_EQ(x, x0);
    EXPECT_DOUBLE_EQ(y, y0);
    grfx::grfx_temperature_tint_to_xy(3000, 0.02, &x, &y);
    EXPECT_NEAR(std::hypot(x - 0.332, y - 0.1858) - std::hypot(x0 - 0.332, y0 - 0.1858), 0.02, 1e-12);
    grfx::grfx_temperature_tint_to_xy(3000, 5.0, &x, &y);  // far past the boundary
    EXPECT_NEAR(x + y, 1.0, 1e-12);
    // Still on the ray from the epicentre.
    EXPECT_NEAR((x - 0.332) * (y0 - 0.1858) - (y - 0.1858) * (x0 - 0.332), 0.0, 1e-12);
}

TEST(ColorTemperatureCorrection, NeutralCardIsLeftBitIdentical) {
    for (float v : {0.3f, 0.5f, 0.9f}) {
        const auto sample = card(1000, v, v, v);
        auto target = variedTarget(500);
        const auto before = target;
        EXPECT_TRUE(CTcorrectionApply(target.data(), 500, sample.data(), 1000));
        EXPECT_EQ(std::memcmp(target.data(), before.data(), before.size() * sizeof(float)), 0) << v;
    }
}

TEST(ColorTemperatureCorrection, WarmCardMovesTowardNeutralAsFarAsTheBoundAllows) {
    // Gray cards under lights on the locus. The share of the correction made is the least of 1,
    // 8/|a*| and 30/|b*| of the light's white seen against the 6500 K locus point's white
    // (computed apart from the code: 4500 K a* 4.06 b* 24.4; illuminant A, 2856 K, a* 21.20
    // b* 63.4; 2300 K a* 35.96 b* 84.6).
    const struct {
        double T, share;
    } cases[] = {{4500.0, 1.0}, {2856.0, 8.0 / 21.20}, {2300.0, 8.0 / 35.96}};
    for (const auto& c : cases) {
        double xa, ya;
        grfx::temperature_to_xy(c.T, &xa, &ya);
        auto img = cardOfChromaticity(400, xa, ya, 0.3);
        const auto original = img;
        const CTcorrectionGains gains = CTcorrectionEstimate(img.data(), 400);
        EXPECT_NEAR(gains.temperature, c.T, 5.0);
        EXPECT_NEAR(gains.share, c.share, 0.005) << c.T << " K";
        CTcorrectionApply(img.data(), 400, img.data(), 400);  // target and sample alike

        double x0, y0, x1, y1;
        chromaticity(original.data(), &x0, &y0);
        chromaticity(img.data(), &x1, &y1);
        // Toward the white of the 6500 K locus point; the analysis and the correction use
        // different primaries, so the card need not land on it. The whole correction brings it
        // much nearer; a bounded one only part of the way.
        const double before = std::hypot(x0 - 0.3135, y0 - 0.3237);
        const double after = std::hypot(x1 - 0.3135, y1 - 0.3237);
        EXPECT_LT(after, (c.share == 1.0 ? 0.6 : 1.0) * before)
            << c.T << " K: from " << x0 << "," << y0 << " to " << x1 << "," << y1;
        EXPECT_LT(x1, x0);
        EXPECT_LT(y1, y0);
        EXPECT_GT(img[3] / img[1], original[3] / original[1]);  // bluer against red
        for (size_t i = 0; i < 400; ++i) ASSERT_EQ(img[4 * i], 0.75f) << "alpha changed";
    }
}

TEST(ColorTemperatureCorrection, D50WhiteLiesJustBelow5000KAndIsCorrected) {
    const auto sample = cardOfChromaticity(100, 0.3457, 0.3585, 0.5);
    auto target = card(10, 0.5f, 0.5f, 0.5f);
    CTcorrectionApply(target.data(), 10, sample.data(), 100);
    EXPECT_NE(target[1], 0.5f);
    EXPECT_GT(target[3], target[1]);  // a gray target turns bluer
    // 5500 K lies inside the band: nothing moves.
    double x, y;
    grfx::temperature_to_xy(5500, &x, &y);
    const auto inBand = cardOfChromaticity(100, x, y, 0.5);
    auto untouched = card(10, 0.5f, 0.5f, 0.5f);
    CTcorrectionApply(untouched.data(), 10, inBand.data(), 100);
    EXPECT_EQ(untouched[1], 0.5f);
    EXPECT_EQ(untouched[3], 0.5f);
}

// Samples in which nothing counts end at once and leave the target as it was.
TEST(ColorTemperatureCorrection, DarkOrNonFiniteSamplesReturnUnchanged) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> sample;
    };
    auto grayWithOneInf = card(300, 0.5f, 0.5f, 0.5f);
    grayWithOneInf[4 * 17 + 2] = inf;
    const std::vector<Case> cases = {
        {"black", card(300, 0, 0, 0)},
        {"dark (linear Y below 0.05)", card(300, 0.2f, 0.2f, 0.2f)},
        {"all +inf", card(300, inf, inf, inf)},
        {"red +inf", card(300, inf, 0.5f, 0.5f)},
        {"NaN", card(300, nan, nan, nan)},
        {"huge finite", card(300, 3e38f, 1e30f, 1e30f)},
        {"gray with one +inf", grayWithOneInf},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        auto target = variedTarget(200);
        const auto before = target;
        EXPECT_TRUE(CTcorrectionApply(target.data(), 200, c.sample.data(), static_cast<int>(c.sample.size() / 4)))
            << c.name;
        EXPECT_EQ(std::memcmp(target.data(), before.data(), before.size() * sizeof(float)), 0) << c.name;
    }
}

TEST(ColorTemperatureCorrection, SameBitsWithAnyThreadCount) {
    const size_t n = 300 * 300;
    auto sample = variedTarget(n);
    for (size_t i = 0; i < n; ++i) sample[4 * i + 3] *= 0.4f;  // warm: little blue
    auto serial = variedTarget(n), parallel = serial;
    bool rs, rp;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        rs = CTcorrectionApply(serial.data(), static_cast<int>(n), sample.data(), static_cast<int>(n));
    }
    rp = CTcorrectionApply(parallel.data(), static_cast<int>(n), sample.data(), static_cast<int>(n));
    EXPECT_EQ(rs, rp);
    EXPECT_NE(serial, variedTarget(n));  // corrected at all
    EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0);
}

}  // namespace

TEST(ColorTemperatureCorrection, CorrectedPixelsStayWithinTheBoundOfTheDoubleFormulas) {
    // Channels from below 0 to above 1, with 0, tiny values and the curve's joint; 6000 lies
    // beyond the fast form's range, so its colours take the general one, next to the others.
    std::vector<float> values = {0.0f, 1e-30f, 1e-7f, 0.0404482362771076f, 1.0f, 1.5f, 3.0f, -0.02f, 6000.0f};
    for (int i = 0; i <= 20; ++i) values.push_back(float(i) / 20.0f);
    std::vector<float> img;
    for (float r : values)
        for (float g : values)
            for (float b : values) img.insert(img.end(), {0.25f, r, g, b});
    const size_t n = img.size() / 4;
    for (CTcorrectionGains gains : {CTcorrectionGains{true, true, 1.3f, 1.0f, 0.6f},
                                    CTcorrectionGains{true, true, 0.1f, 10.0f, 1.0f}}) {
        std::vector<float> out(img.size(), 9.0f), inPlace = img;
        CTcorrectionRow(gains, img.data(), out.data(), n);
        CTcorrectionRow(gains, inPlace.data(), inPlace.data(), n);
        std::vector<float> mixed(img.size(), 9.0f);
        CTcorrectionRowMixed(gains, img.data(), mixed.data(), n, 0.5f);
        for (size_t i = 0; i < n; ++i) {
            double want[3];
            ctref::correctInDouble(gains, &img[4 * i], want);
            const double scale = std::max({std::fabs(want[0]), std::fabs(want[1]), std::fabs(want[2]), 1e-30});
            for (int k = 0; k < 3; ++k)
                ASSERT_LE(std::fabs(out[4 * i + 1 + k] - want[k]), 1e-5 * scale)
                    << img[4 * i + 1] << "," << img[4 * i + 2] << "," << img[4 * i + 3] << " channel " << k;
            ASSERT_EQ(out[4 * i], 9.0f) << "alpha written";
            ASSERT_EQ(std::memcmp(&out[4 * i + 1], &inPlace[4 * i + 1], 3 * sizeof(float)), 0) << "in place";
            // Half-way, as the effect mixes: in + (corrected - in) / 2 in the same pass.
            for (int k = 0; k < 3; ++k) {
                const double from = img[4 * i + 1 + k], half = from + (want[k] - from) * 0.5;
                ASSERT_LE(std::fabs(mixed[4 * i + 1 + k] - half), 1e-5 * std::max(scale, std::fabs(from)))
                    << "half-way channel " << k;
            }
            ASSERT_EQ(mixed[4 * i], 9.0f) << "alpha written by the half-way form";
            float one[4] = {img[4 * i], img[4 * i + 1], img[4 * i + 2], img[4 * i + 3]};
            CTcorrectionPixel(gains, one);
            ASSERT_EQ(std::memcmp(&one[1], &out[4 * i + 1], 3 * sizeof(float)), 0) << "pixel and row differ";
        }
    }
}

TEST(ColorTemperatureCorrection, NonFiniteChannelsEndAsTheDoubleFormulasEndThem) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const CTcorrectionGains gains{true, true, 1.3f, 1.0f, 0.6f};
    const float cases[][3] = {{nan, 0.5f, 0.5f}, {inf, 0.5f, 0.5f}, {0.5f, inf, 0.2f}, {0.1f, 0.2f, inf},
                              {-inf, 0.5f, 0.5f}, {inf, inf, inf}, {nan, nan, nan}};
    for (const auto& c : cases) {
        float px[4] = {1.0f, c[0], c[1], c[2]};
        double want[3];
        ctref::correctInDouble(gains, px, want);
        CTcorrectionPixel(gains, px);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(std::isnan(px[1 + k]), std::isnan(want[k])) << c[0] << "," << c[1] << "," << c[2] << " " << k;
            if (std::isinf(want[k])) {
                EXPECT_EQ(px[1 + k], float(want[k]));
            }
        }
    }
}

// The estimate in single precision with its robust rounds run in step over the sample, and
// the same estimate made a piece at a time, against the double formulas: samples with bright
// outliers (so that rounds drop values), a cast inside the band, dark and non-finite pixels,
// and sizes that are no multiple of the pieces.
TEST(ColorTemperatureCorrection, EstimateFollowsTheDoubleFormulasWholeOrInPieces) {
    struct Case {
        const char* name;
        size_t count;
        float r, g, b;      // the cast
        int outlierEvery;   // every n-th pixel far brighter; 0: none
    };
    const Case cases[] = {
        {"warm with highlights", 300 * 217, 1.0f, 0.8f, 0.45f, 7},
        {"blue", 70001, 0.45f, 0.6f, 1.0f, 0},
        {"neutral, inside the band", 4099, 0.8f, 0.8f, 0.8f, 3},
        {"small", 37, 1.0f, 0.7f, 0.4f, 5},
        {"meadow green, far off the locus", 5000, 0.6f, 1.0f, 0.25f, 0},
        {"magenta, far off the locus", 5000, 1.0f, 0.45f, 0.8f, 0},
    };
    bool tintLimited = false, bounded = false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : cases) {
        auto sample = variedTarget(c.count);
        for (size_t i = 0; i < c.count; ++i) {
            float* p = &sample[4 * i];
            const float shade = 0.3f + 0.7f * p[1];
            p[1] = c.r * shade, p[2] = c.g * shade, p[3] = c.b * shade;
            if (c.outlierEvery && i % size_t(c.outlierEvery) == 0) p[1] = p[2] = p[3] = 4.0f + p[0];
            if (i % 101 == 5) p[2] = 0.01f;  // dark: below the floor
            if (i % 211 == 9) p[3] = nan;
        }
        const CTcorrectionGains ref = ctref::estimateInDouble(sample.data(), c.count);
        const CTcorrectionGains whole = CTcorrectionEstimate(sample.data(), static_cast<int>(c.count));
        const CTcorrectionGains pieces = CTcorrectionEstimateOf(c.count, [&](size_t first, size_t n, float* argb) {
            ASSERT_LE(n, kEstimateChunk);
            std::copy_n(sample.data() + 4 * first, 4 * n, argb);
        });
        EXPECT_EQ(whole.estimated, ref.estimated) << c.name;
        EXPECT_EQ(whole.correct, ref.correct) << c.name;
        for (auto [got, want] : {std::pair{whole.L, ref.L}, {whole.M, ref.M}, {whole.S, ref.S}})
            EXPECT_NEAR(got, want, 1e-4 * want) << c.name;
        EXPECT_NEAR(whole.temperature, ref.temperature, 0.2) << c.name;
        EXPECT_NEAR(whole.tint, ref.tint, 1e-5) << c.name;
        EXPECT_NEAR(whole.share, ref.share, 1e-4) << c.name;
        tintLimited = tintLimited || (ref.correct && std::fabs(ref.tint) > ctref::kTintLimit);
        bounded = bounded || ref.share < 1.0;
        EXPECT_TRUE(whole.estimated == pieces.estimated && whole.correct == pieces.correct && whole.L == pieces.L &&
                    whole.M == pieces.M && whole.S == pieces.S)
            << c.name;
    }
    EXPECT_TRUE(tintLimited && bounded) << "the cases reach both bounds";
}
