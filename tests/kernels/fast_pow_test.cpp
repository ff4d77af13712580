#include "kernels/fast_pow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every positive float from the smallest subnormal to the largest finite one, in steps of a
// few thousand representations, plus the values that mark the ends and the curves' joints.
std::vector<float> positiveSweep() {
    std::vector<float> v;
    for (uint32_t bits = 1; bits < 0x7f800000u; bits += 3001u) v.push_back(std::bit_cast<float>(bits));
    for (float x : {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(), 1e-30f, 1e-7f,
                    0.0031306684425005883f, 0.0404482362771076f, 0.008856451679035631f, 0.5f, 1.0f,
                    std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 2.0f, 10.0f, 1e6f,
                    std::numeric_limits<float>::max()})
        v.push_back(x);
    return v;
}

// Relative error of got against the exact value, where the exact value is a normal float.
template <class Exact>
double worstRelativeError(float (*fast)(float), Exact exact, const std::vector<float>& inputs) {
    double worst = 0.0;
    for (float x : inputs) {
        const double want = exact(double(x));
        if (!(std::fabs(want) >= double(std::numeric_limits<float>::min()) &&
              std::fabs(want) <= double(std::numeric_limits<float>::max())))
            continue;
        const double err = std::fabs(double(fast(x)) - want) / std::fabs(want);
        if (!(err <= worst)) worst = err;  // NaN counts as the worst
        if (std::isnan(err)) return err;
    }
    return worst;
}

float pow12over5(float x) { return grfx::powRatio<12, 5>(x); }
float pow5over12(float x) { return grfx::powRatio<5, 12>(x); }
float pow1over3(float x) { return grfx::powRatio<1, 3>(x); }

}  // namespace

TEST(FastPow, RatioPowersStayWithinTheirBoundOverEveryBinade) {
    const std::vector<float> xs = positiveSweep();
    EXPECT_LT(worstRelativeError(pow12over5, [](double x) { return std::pow(x, 2.4); }, xs), 1e-6);
    EXPECT_LT(worstRelativeError(pow5over12, [](double x) { return std::pow(x, 5.0 / 12.0); }, xs), 1e-6);
    EXPECT_LT(worstRelativeError(pow1over3, [](double x) { return std::cbrt(x); }, xs), 1e-6);
}

TEST(FastPow, SpecialInputsFollowPow) {
    for (float (*f)(float) : {pow12over5, pow5over12, pow1over3}) {
        EXPECT_EQ(f(0.0f), 0.0f);
        EXPECT_EQ(f(-0.0f), 0.0f);
        EXPECT_EQ(f(1.0f), 1.0f);
        EXPECT_EQ(f(kInf), kInf);
        EXPECT_TRUE(std::isnan(f(kNaN)));
        EXPECT_TRUE(std::isnan(f(-1.0f)));
        EXPECT_TRUE(std::isnan(f(-kInf)));
    }
    // Results beyond the float range overflow and underflow as pow does.
    EXPECT_EQ(pow12over5(1e30f), kInf);
    EXPECT_EQ(pow12over5(1e-30f), 0.0f);
}

TEST(FastPow, Log2IsWithinItsAbsoluteBound) {
    double worst = 0.0;
    for (float x : positiveSweep()) {
        const double want = std::log2(double(x));
        const double err = std::fabs(double(grfx::log2Fast(x)) - want);
        // 1e-6 plus the rounding of the result to float
        const double allowed = 1e-6 + std::fabs(want) * 6e-8;
        if (err / allowed > worst) worst = err / allowed;
    }
    EXPECT_LE(worst, 1.0);
    EXPECT_EQ(grfx::log2Fast(1.0f), 0.0f);
    EXPECT_EQ(grfx::log2Fast(0.0f), -kInf);
    EXPECT_EQ(grfx::log2Fast(kInf), kInf);
    EXPECT_TRUE(std::isnan(grfx::log2Fast(kNaN)));
    EXPECT_TRUE(std::isnan(grfx::log2Fast(-2.0f)));
}

TEST(FastPow, TransferCurvesMatchTheDoubleFormulasOnBothSidesOfTheirJoints) {
    // Negative, zero and subnormal inputs run through the linear pieces; the rest through
    // the powers.
    std::vector<float> xs = positiveSweep();
    const size_t n = xs.size();
    for (size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
    xs.push_back(0.0f);
    auto decode = [](double v) { return v <= 0.0404482362771076 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto encode = [](double v) {
        return v <= 0.0031306684425005883 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
    };
    // f(t) - 4/29 and f⁻¹(h + 4/29)
    auto labF = [](double t) {
        return t >= 0.008856451679035631 ? std::pow(t, 0.333333333333333) - 0.13793103448275862 : 7.787037037037037 * t;
    };
    auto labFInv = [](double h) {
        const double s = h + 0.13793103448275862;
        return s >= 0.20689655172413793 ? s * s * s : h * 0.12841854934601665;
    };
    EXPECT_LT(worstRelativeError(grfx::srgbDecodeFast, decode, xs), 2e-6);
    EXPECT_LT(worstRelativeError(grfx::srgbEncodeFast, encode, xs), 2e-6);
    EXPECT_LT(worstRelativeError(grfx::labFShiftedFast, labF, xs), 2e-6);
    EXPECT_LT(worstRelativeError(grfx::labFInvShiftedFast, labFInv, xs), 2e-6);
    // Non-finite values keep their pow behaviour: inf stays inf, NaN stays NaN.
    for (float (*f)(float) : {grfx::srgbDecodeFast, grfx::srgbEncodeFast, grfx::labFShiftedFast}) {
        EXPECT_EQ(f(kInf), kInf);
        EXPECT_EQ(f(-kInf), -kInf);
        EXPECT_TRUE(std::isnan(f(kNaN)));
    }
}

namespace {

// Every float from 2^-20 to kNarrowMax in steps of a few hundred representations, with both
// ends.
std::vector<float> narrowSweep() {
    std::vector<float> v;
    const uint32_t first = std::bit_cast<uint32_t>(0x1p-20f), last = std::bit_cast<uint32_t>(grfx::kNarrowMax);
    for (uint32_t bits = first; bits < last; bits += 307u) v.push_back(std::bit_cast<float>(bits));
    v.push_back(grfx::kNarrowMax);
    return v;
}

float narrow12over5(float x) { return grfx::powRatioNarrow<12, 5>(x); }
float narrow5over12(float x) { return grfx::powRatioNarrow<5, 12>(x); }
float narrow1over3(float x) { return grfx::powRatioNarrow<1, 3>(x); }

}  // namespace

TEST(FastPow, NarrowPowersStayWithinTheirBoundOverTheirRange) {
    // The float exponent y = p log2 x is rounded at |y| up to 48: half an ulp there is 2e-6
    // absolute, 1.3e-6 relative in 2^y; log2 x itself and the series add less than 1e-6.
    const std::vector<float> xs = narrowSweep();
    EXPECT_LT(worstRelativeError(narrow12over5, [](double x) { return std::pow(x, 2.4); }, xs), 4e-6);
    EXPECT_LT(worstRelativeError(narrow5over12, [](double x) { return std::pow(x, 5.0 / 12.0); }, xs), 4e-6);
    EXPECT_LT(worstRelativeError(narrow1over3, [](double x) { return std::cbrt(x); }, xs), 4e-6);
}

TEST(FastPow, NarrowCurvesMatchTheDoubleFormulasUpToTheirBound) {
    // Every value they take: negatives, zero and subnormals through the linear pieces.
    std::vector<float> xs = narrowSweep();
    for (float x : positiveSweep())
        if (x <= grfx::kNarrowMax) xs.push_back(x), xs.push_back(-x);
    xs.push_back(0.0f);
    for (float x : xs) ASSERT_TRUE(grfx::narrowCurveInput(x)) << x;
    auto decode = [](double v) { return v <= 0.0404482362771076 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto encode = [](double v) {
        return v <= 0.0031306684425005883 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
    };
    auto labF = [](double t) {
        return t >= 0.008856451679035631 ? std::cbrt(t) - 0.13793103448275862 : 7.787037037037037 * t;
    };
    EXPECT_LT(worstRelativeError(grfx::srgbDecodeNarrow, decode, xs), 4e-6);
    EXPECT_LT(worstRelativeError(grfx::srgbEncodeNarrow, encode, xs), 4e-6);
    EXPECT_LT(worstRelativeError(grfx::labFShiftedNarrow, labF, xs), 4e-6);
    // What the loops must hand to the general curves instead.
    for (float x : {std::nextafter(grfx::kNarrowMax, 1e9f), 1e30f, kInf, kNaN})
        EXPECT_FALSE(grfx::narrowCurveInput(x)) << x;
}
