// Noise-level estimation on planes with known noise, and the eigenvalue step.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "denoise/noise_estimation.h"

namespace {

TEST(NoiseEstimation, EigenvaluesOfKnownMatrices) {
    // The second-difference matrix: eigenvalues 2 - 2 cos(k pi / 26), k = 1 ... 25.
    std::vector<double> m(625, 0.0);
    for (int i = 0; i < 25; ++i) {
        m[size_t(i) * 25 + i] = 2.0;
        if (i) m[size_t(i) * 25 + i - 1] = m[size_t(i - 1) * 25 + i] = -1.0;
    }
    const auto lambda = ComputeEigenvalues(m.data());
    for (int k = 1; k <= 25; ++k) EXPECT_NEAR(lambda[size_t(k - 1)], 2.0 - 2.0 * std::cos(k * M_PI / 26.0), 1e-10);
    // A random symmetric matrix: the trace and the squared Frobenius norm are kept.
    std::mt19937 random(2);
    std::normal_distribution<double> value(0.0, 1.0);
    std::vector<double> s(625);
    for (int i = 0; i < 25; ++i)
        for (int j = i; j < 25; ++j) s[size_t(i) * 25 + j] = s[size_t(j) * 25 + i] = value(random);
    double trace = 0, frobenius = 0;
    for (int i = 0; i < 25; ++i) trace += s[size_t(i) * 25 + i];
    for (double v : s) frobenius += v * v;
    const auto l = ComputeEigenvalues(s.data());
    double sum = 0, squares = 0;
    for (size_t i = 0; i < 25; ++i) {
        sum += l[i], squares += l[i] * l[i];
        if (i) EXPECT_LE(l[i - 1], l[i]);
    }
    EXPECT_NEAR(sum, trace, 1e-9);
    EXPECT_NEAR(squares, frobenius, 1e-8);
}

TEST(NoiseEstimation, FindsTheSigmaOfAddedNoise) {
    const int w = 160, h = 120;
    for (double sigma : {2.0, 5.0, 10.0}) {
        std::mt19937 random(unsigned(sigma * 10));
        std::normal_distribution<double> noise(0.0, sigma);
        std::vector<double> plane(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                plane[size_t(y) * w + x] = 60.0 + 0.6 * x + 0.3 * y + 20.0 * std::sin(x * 0.05) + noise(random);
        const double estimate = std::sqrt(EstimateNoiseVariance(plane.data(), w, h));
        EXPECT_NEAR(estimate, sigma, 0.1 * sigma) << sigma;
    }
}

TEST(NoiseEstimation, FlatClippedTinyAndInvalidImages) {
    const int w = 40, h = 30;
    std::vector<float> argb(size_t(w) * h * 4, 0.4f);
    float out[3] = {-1, -1, -1};
    noise_estimation(argb.data(), w, h, out);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    // Mostly clipped: every block is left out.
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = (i / 4) % 7 ? 1.0f : 0.0f;
    noise_estimation(argb.data(), w, h, out);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    // Negative and NaN samples do not reach the tone curve.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.5f, 1.5f);
    for (float& v : argb) v = value(random);
    argb[41] = std::nanf("");
    noise_estimation(argb.data(), w, h, out);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
    std::vector<double> tiny(25, 7.0);
    EXPECT_EQ(EstimateNoiseVariance(tiny.data(), 5, 5), 0.0);
}

}  // namespace
