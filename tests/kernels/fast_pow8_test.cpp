#include "kernels/fast_pow8.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using grfx::v8::Vec;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kSmallestNormal = double(std::numeric_limits<float>::min());

// fn over the inputs, eight lanes at a time.
std::vector<float> lanes(const std::function<Vec(Vec)>& fn, const std::vector<float>& xs) {
    std::vector<float> in = xs, out(xs.size() + 8);
    in.resize((xs.size() + 7) / 8 * 8, 1.0f);
    for (size_t i = 0; i < in.size(); i += 8) grfx::v8::store(&out[i], fn(grfx::v8::load(&in[i])));
    out.resize(xs.size());
    return out;
}

// Positive floats from first to last in steps of a thousand representations (every segment of
// every binade is visited about a thousand times), with both ends.
std::vector<float> sweep(float first, float last) {
    std::vector<float> v;
    for (uint32_t bits = std::bit_cast<uint32_t>(first); bits < std::bit_cast<uint32_t>(last); bits += 1001u)
        v.push_back(std::bit_cast<float>(bits));
    v.push_back(last);
    return v;
}

// Largest error of fn against exact: relative where the exact value is a normal float,
// absolute in units of the smallest normal float below that; exact values beyond the float
// range are left out.
double worstError(const std::function<Vec(Vec)>& fn, const std::function<double(double)>& exact,
                  const std::vector<float>& xs, std::string* where) {
    const std::vector<float> got = lanes(fn, xs);
    double worst = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        const double want = exact(double(xs[i]));
        if (std::fabs(want) > double(std::numeric_limits<float>::max())) continue;
        const double error = std::fabs(double(got[i]) - want) /
                             (std::fabs(want) >= kSmallestNormal ? std::fabs(want) : kSmallestNormal * 1e7);
        if (!(error <= worst)) {  // NaN counts as the worst
            worst = std::isnan(error) ? kInf : error;
            *where = std::to_string(xs[i]) + " gives " + std::to_string(got[i]);
        }
    }
    return worst;
}

}  // namespace

TEST(FastPow8, RatioPowersStayWithinTheirBoundOverEveryBinade) {
    struct Case {
        const char* name;
        double exponent;
        std::function<Vec(Vec)> fn;
        float largest;  // the largest input whose power is below 2^100, or the largest float
    };
    using namespace grfx::v8;
    const Case cases[] = {
        {"12/5", 2.4, [](Vec x) { return powRatio<12, 5>(ratioPowerTable<12, 5>(), x); }, 3e12f},
        {"5/12", 5.0 / 12, [](Vec x) { return powRatio<5, 12>(ratioPowerTable<5, 12>(), x); }, 3e38f},
        {"1/3", 1.0 / 3, [](Vec x) { return powRatio<1, 3>(ratioPowerTable<1, 3>(), x); }, 3e38f},
        {"1/4", 0.25, [](Vec x) { return powRatio<1, 4>(ratioPowerTable<1, 4>(), x); }, 3e38f},
        {"1/5", 0.2, [](Vec x) { return powRatio<1, 5>(ratioPowerTable<1, 5>(), x); }, 3e38f},
    };
    for (const Case& c : cases) {
        std::string where;
        // Below the smallest normal result the error counts in units of 1e7 smallest normals:
        // the bound then allows a few times 2^-126 there (the results are within 2^-126).
        EXPECT_LE(worstError(c.fn, [&](double x) { return std::pow(x, c.exponent); },
                             sweep(std::numeric_limits<float>::min(), c.largest), &where),
                  5e-7)
            << c.name << " at " << where;
        // Exact at 1 and at powers of two whose power is a power of two; +0 for what is not a
        // positive normal float.
        const std::vector<float> got = lanes(c.fn, {1.0f, 0.0f, -0.0f, -1.0f, 1e-40f, kNaN, -kInf, 0.5f});
        EXPECT_EQ(got[0], 1.0f) << c.name;
        for (size_t i = 1; i < 7; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), 0u) << c.name << " input " << i;
    }
    EXPECT_EQ(lanes([](Vec x) { return powRatio<5, 12>(ratioPowerTable<5, 12>(), x); }, {4096.0f})[0], 32.0f);
    EXPECT_EQ(lanes([](Vec x) { return powRatio<1, 3>(ratioPowerTable<1, 3>(), x); }, {0.125f})[0], 0.5f);
}

TEST(FastPow8, BinadePowersStayWithinTheirBoundInsideTheirBinades) {
    using namespace grfx::v8;
    std::string where;
    EXPECT_LE(worstError([](Vec x) { return powBinades<8>(binadePowerTable<12, 5, -5, 8>(), x); },
                         [](double x) { return std::pow(x, 2.4); }, sweep(0.03125f, std::nextafter(8.0f, 0.0f)), &where),
              5e-7)
        << where;
    EXPECT_LE(worstError([](Vec x) { return powBinades<16>(binadePowerTable<1, 3, -7, 16>(), x); },
                         [](double x) { return std::cbrt(x); }, sweep(0.0078125f, std::nextafter(512.0f, 0.0f)), &where),
              5e-7)
        << where;
}

TEST(FastPow8, ExponentialsStayWithinTheirRelativeBound) {
    // Both signs over [-80, 80]: 0, subnormal and tiny values, the reduction's joints at
    // multiples of ln 2 / 2, and the ends.
    std::vector<float> xs = {0.0f, std::numeric_limits<float>::denorm_min(), 1e-30f, 1e-7f, 1e-3f, 0.34657359f,
                             0.34657362f, 1.0f, 2.0f, 8.0f, 16.0f, 32.0f, 80.0f};
    for (float x : sweep(std::numeric_limits<float>::denorm_min(), 80.0f)) xs.push_back(x);
    for (int i = 0; i <= 16000; ++i) xs.push_back(float(i) * 0.005f);
    const size_t n = xs.size();
    for (size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
    std::string where;
    EXPECT_LE(worstError([](Vec x) { return grfx::v8::expm1(x); }, [](double x) { return std::expm1(x); }, xs, &where),
              3e-7)
        << where;
    EXPECT_LE(worstError([](Vec x) { return grfx::v8::exp(x); }, [](double x) { return std::exp(x); }, xs, &where), 3e-7)
        << where;
    // Exact at 0; held at +-80 beyond.
    const std::vector<float> ends =
        lanes([](Vec x) { return grfx::v8::expm1(x); }, {0.0f, -1000.0f, -80.0f, 1000.0f, 80.0f});
    EXPECT_EQ(ends[0], 0.0f);
    EXPECT_EQ(ends[1], ends[2]);
    EXPECT_EQ(ends[3], ends[4]);
}

TEST(FastPow8, TransferCurvesMatchTheDoubleFormulasOverTheirRanges) {
    auto decode = [](double v) { return v <= 0.0404482362771076 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto encode = [](double v) {
        return v <= 0.0031306684425005883 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
    };
    auto labF = [](double t) {
        return t >= 0.008856451679035631 ? std::pow(t, 0.333333333333333) - 0.13793103448275862 : 7.787037037037037 * t;
    };
    // Each curve from below zero (its linear segment) to the top of its range, joints included.
    auto withNegatives = [](float last, std::vector<float> extra) {
        std::vector<float> v = sweep(1e-30f, last);
        const size_t n = v.size();
        for (size_t i = 0; i < n; i += 7) v.push_back(-v[i]);
        v.insert(v.end(), extra.begin(), extra.end());
        v.push_back(0.0f);
        return v;
    };
    const grfx::v8::Curves k;
    std::string where;
    EXPECT_LE(worstError([&](Vec v) { return grfx::v8::srgbDecode(k, v); }, decode,
                         withNegatives(grfx::v8::kDecodeMax, {0.0404482362771076f, std::nextafter(0.0404482362771076f, 1.0f)}),
                         &where),
              2e-6)
        << "decode " << where;
    EXPECT_LE(worstError([&](Vec v) { return grfx::v8::srgbEncode(k, v); }, encode,
                         withNegatives(3e38f, {0.0031306684425005883f, std::nextafter(0.0031306684425005883f, 1.0f)}),
                         &where),
              2e-6)
        << "encode " << where;
    EXPECT_LE(worstError([&](Vec t) { return grfx::v8::labFShifted(k, t); }, labF,
                         withNegatives(std::nextafter(grfx::v8::kLabFMax, 0.0f),
                                       {0.008856451679035631f, std::nextafter(0.008856451679035631f, 1.0f)}),
                         &where),
              2e-6)
        << "lab " << where;
    EXPECT_EQ(lanes([&](Vec v) { return grfx::v8::srgbDecode(k, v); }, {-kInf})[0], -kInf);
}
