// Automatic colour equalisation against a slow direct sum over the mirrored image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "effects/archive/GWAutoColorEqualization.h"

namespace {

constexpr int kW = 9, kH = 7;
constexpr size_t kN = size_t(kW) * kH;

using Weight = std::function<double(int, int)>;
using Slope = std::function<double(double)>;

Weight weightFor(const std::string& name) {
    if (name == "1") return [](int, int) { return 1.0; };
    if (name == "G:2.5") return [](int x, int y) { return std::exp(-(x * x + y * y) / (2 * 2.5 * 2.5)); };
    return [](int x, int y) { return x == 0 && y == 0 ? 0.0 : 1 / std::sqrt(double(x * x + y * y)); };
}

void stretchRef(std::vector<double>& r) {
    for (size_t c = 0; c < 3; ++c) {
        auto b = r.begin() + c * kN, e = b + kN;
        const double mn = *std::min_element(b, e), mx = *std::max_element(b, e);
        if (mx > mn)
            for (auto it = b; it != e; ++it) *it = (*it - mn) / (mx - mn);
    }
}

// R(x) = sum over y of w(x - y) s(I(x) - I(y)), y over one 2W x 2H period of the mirrored image
// (the extension the cosine transforms imply), offsets wrapped into (-W, W] x (-H, H].
std::vector<double> directAce(const std::vector<float>& f, const Weight& w, const Slope& s) {
    std::vector<double> r(3 * kN);
    auto wrap = [](int d, int n) { return d <= -n ? d + 2 * n : (d > n ? d - 2 * n : d); };
    for (size_t c = 0; c < 3; ++c) {
        const float* fc = f.data() + c * kN;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                double acc = 0;
                for (int ey = 0; ey < 2 * kH; ++ey)
                    for (int ex = 0; ex < 2 * kW; ++ex) {
                        const int sx = ex < kW ? ex : 2 * kW - 1 - ex, sy = ey < kH ? ey : 2 * kH - 1 - ey;
                        const int dx = std::abs(wrap(x - ex, kW)), dy = std::abs(wrap(y - ey, kH));
                        acc += w(dx, dy) * s(double(fc[y * kW + x]) - fc[sy * kW + sx]);
                    }
                r[c * kN + size_t(y) * kW + x] = acc;
            }
    }
    stretchRef(r);
    return r;
}

// Deterministic pseudo-random image; quantised to multiples of 1/4 with 0 and 1 present when asked.
std::vector<float> testImage(bool quarterSteps) {
    std::vector<float> f(3 * kN);
    uint32_t state = 12345;
    for (float& v : f) {
        state = state * 1664525u + 1013904223u;
        v = float(state >> 8) / float(1u << 24);
        if (quarterSteps) v = std::round(v * 4) / 4;
    }
    if (quarterSteps)
        for (size_t c = 0; c < 3; ++c) {
            f[c * kN] = 0;
            f[c * kN + 5] = 1;
        }
    return f;
}

double maxDiff(const std::vector<float>& u, const std::vector<double>& r) {
    double d = 0;
    for (size_t i = 0; i < u.size(); ++i) d = std::max(d, std::abs(double(u[i]) - r[i]));
    return d;
}

Slope clampSlope(double alpha) {
    return [alpha](double t) { return std::clamp(alpha * t, -1.0, 1.0); };
}

Slope polySlope(int degree, float alpha) {
    int count = 0;
    const float* c = gw::ace::slope_coefficients(degree, alpha, &count);
    std::vector<double> coeff(c, c + count);
    return [coeff](double t) {
        double r = 0, p = t;
        for (double k : coeff) {
            r += k * p;
            p *= t * t;
        }
        return r;
    };
}

// Interpolation between levels is exact where it is linear: on pixels that sit on a level, and for
// alpha = 1 on values in 0..1 (the slope never clamps). Float transforms stay within 1e-4 of range.
TEST(ACEInterp, MatchesDirectSumWhereInterpolationIsExact) {
    struct Case {
        const char* weight;
        int levels;
        float alpha;
        bool quarterSteps;
    };
    const Case cases[] = {{"1/r", 5, 4, true}, {"G:2.5", 5, 8, true}, {"1", 9, 2.5f, true},
                          {"1/r", 3, 1, false}, {"G:2.5", 2, 1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.weight) + " levels " + std::to_string(k.levels));
        const auto f = testImage(k.quarterSteps);
        std::vector<float> u(3 * kN);
        ASSERT_EQ(gw::ace_enhance_image_interp(u.data(), f.data(), kW, kH, k.weight, k.levels, k.alpha), 1);
        EXPECT_LT(maxDiff(u, directAce(f, weightFor(k.weight), clampSlope(k.alpha))), 1e-4);
    }
}

// The polynomial form equals the direct sum with the same slope polynomial; float round-off of the
// binomial expansion (coefficients up to a few hundred at degree 11) stays within 2e-3 of the range.
TEST(ACEPoly, MatchesDirectSumWithItsPolynomial) {
    struct Case {
        const char* weight;
        int degree;
        float alpha;
    };
    const Case cases[] = {{"1/r", 3, 1.5f}, {"G:2.5", 5, 3}, {"1", 7, 4}, {"1/r", 11, 8}, {"G:2.5", 9, 2}};
    const auto f = testImage(false);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.weight) + " degree " + std::to_string(k.degree));
        std::vector<float> u(3 * kN);
        ASSERT_EQ(gw::ace_enhance_image_poly(u.data(), f.data(), kW, kH, k.weight, k.degree, k.alpha), 1);
        EXPECT_LT(maxDiff(u, directAce(f, weightFor(k.weight), polySlope(k.degree, k.alpha))), 2e-3);
    }
}

TEST(ACE, UnusableWeightStringsFail) {
    const auto f = testImage(false);
    std::vector<float> u(3 * kN);
    for (const char* weight : {"G:0", "G:-1", "G:", "G:abc", "G:2x", "nonsense", "", "1/r "}) {
        SCOPED_TRACE(weight);
        EXPECT_EQ(gw::ace_enhance_image_interp(u.data(), f.data(), kW, kH, weight, 4, 2), 0);
        EXPECT_EQ(gw::ace_enhance_image_poly(u.data(), f.data(), kW, kH, weight, 5, 2), 0);
    }
    EXPECT_EQ(gw::ace_enhance_image_poly(u.data(), f.data(), 0, kH, "1", 5, 2), 0);
    EXPECT_EQ(gw::ace_enhance_image_poly(u.data(), f.data(), kW, kH, nullptr, 5, 2), 1);  // null is 1/r
}

// With "1" the mirror images weigh as much as the pixels themselves: the plain sum over the image.
TEST(ACE, UniformWeightCountsEveryPixelAlike) {
    const auto f = testImage(true);
    std::vector<float> u(3 * kN);
    ASSERT_EQ(gw::ace_enhance_image_interp(u.data(), f.data(), kW, kH, "1", 5, 3), 1);
    std::vector<double> r(3 * kN);
    for (size_t c = 0; c < 3; ++c)
        for (size_t x = 0; x < kN; ++x)
            for (size_t y = 0; y < kN; ++y) r[c * kN + x] += std::clamp(3.0 * (f[c * kN + x] - f[c * kN + y]), -1.0, 1.0);
    stretchRef(r);
    EXPECT_LT(maxDiff(u, r), 1e-4);
}

// A constant channel has R = 0 everywhere; it must stay flat instead of having round-off stretched.
TEST(ACE, ConstantChannelStaysFlat) {
    auto f = testImage(false);
    std::fill(f.begin() + kN, f.begin() + 2 * kN, 0.3f);
    using Fn = int (*)(float*, const float*, int, int, const char*, int, float);
    for (auto [fn, param] : {std::pair<Fn, int>{gw::ace_enhance_image_interp, 6},
                             std::pair<Fn, int>{gw::ace_enhance_image_poly, 7}}) {
        std::vector<float> u(3 * kN);
        ASSERT_EQ(fn(u.data(), f.data(), kW, kH, "1/r", param, 4), 1);
        const auto [lo, hi] = std::minmax_element(u.begin() + kN, u.begin() + 2 * kN);
        EXPECT_LE(*hi - *lo, 1e-5f);
        EXPECT_LT(std::abs(*lo), 1e-3f);
        const auto [rlo, rhi] = std::minmax_element(u.begin(), u.begin() + kN);
        EXPECT_FLOAT_EQ(*rlo, 0);
        EXPECT_FLOAT_EQ(*rhi, 1);
    }
    std::vector<float> planes = {2, 4, 6, 0.25f, 0.25f, 0.25f, -1, 1, 0};
    gw::ace::stretch(planes.data(), 3);
    EXPECT_EQ(planes, (std::vector<float>{0, 0.5f, 1, 0.25f, 0.25f, 0.25f, 0, 1, 0.5f}));
}

TEST(ACEPoly, DegreeIsClampedToThreeThroughEleven) {
    const auto f = testImage(false);
    auto run = [&](int degree) {
        std::vector<float> u(3 * kN);
        EXPECT_EQ(gw::ace_enhance_image_poly(u.data(), f.data(), kW, kH, "G:2.5", degree, 4), 1);
        return u;
    };
    EXPECT_EQ(run(2), run(3));
    EXPECT_EQ(run(20), run(11));
    EXPECT_NE(run(3), run(11));
}

// Each generated row is a least-squares fit: the residual clamp(alpha t) - P(t) is orthogonal to
// every odd power on [-1, 1] (midpoint rule), up to the float storage of the coefficients:
// |error| <= sum |c_k| 2^-24 since |t^n| integrates to at most 1. Two long-standing rows are kept.
TEST(ACEPoly, SlopeTablesAreLeastSquaresFits) {
    int count = 0;
    const float* row = gw::ace::slope_coefficients(3, 1.5f, &count);
    EXPECT_EQ(std::vector<float>(row, row + count), (std::vector<float>{1.7319875f, -0.69610143f}));
    row = gw::ace::slope_coefficients(5, 1.5f, &count);
    EXPECT_EQ(std::vector<float>(row, row + count), (std::vector<float>{1.6672339f, -0.36136103f, -0.34712112f}));
    constexpr int kSteps = 200000;
    for (int degree = 3; degree <= 11; degree += 2)
        for (int i = 0; i < 15; ++i) {
            const float alpha = 1 + 0.5f * float(i);
            if (i == 1 && degree <= 5) continue;
            const Slope p = polySlope(degree, alpha);
            const float* c = gw::ace::slope_coefficients(degree, alpha, &count);
            double bound = 1e-8;
            for (int k = 0; k < count; ++k) bound += std::abs(c[k]) * 0x1p-24;
            for (int power = 1; power <= degree; power += 2) {
                double dot = 0;
                for (int s = 0; s < kSteps; ++s) {
                    const double t = -1 + (s + 0.5) * 2.0 / kSteps;
                    dot += std::pow(t, power) * (std::clamp(alpha * t, -1.0, 1.0) - p(t)) * 2.0 / kSteps;
                }
                EXPECT_NEAR(dot, 0, bound) << "degree " << degree << " alpha " << alpha << " power " << power;
            }
        }
    row = gw::ace::slope_coefficients(7, 1.0f, &count);
    EXPECT_EQ(std::vector<float>(row, row + count), (std::vector<float>{1, 0, 0, 0}));
}

TEST(ACE, FactorialUsesTableThenRecursion) {
    EXPECT_EQ(gw::ace::factorial(-1), 0);
    EXPECT_EQ(gw::ace::factorial(0), 1);
    EXPECT_EQ(gw::ace::factorial(14), 87178291200.0);
    EXPECT_EQ(gw::ace::factorial(20), 2432902008176640000.0);
}

}  // namespace
