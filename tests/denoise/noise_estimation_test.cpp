// Noise-level estimation on planes with known noise, and the eigenvalue step.
#include <gtest/gtest.h>

#include <algorithm>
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

// The estimator straight from its definition: every usable block's record (variance, corner)
// in one list, stably sorted (ties in row order), slices summed from the ranks.
double referenceVariance(const std::vector<double>& plane, int w, int h) {
    struct Block {
        double variance;
        int corner;
    };
    std::vector<Block> blocks;
    for (int y = 0; y < h - 5; ++y)
        for (int x = 0; x < w - 5; ++x) {
            double sum = 0, squares = 0;
            int clipped = 0;
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 5; ++c) {
                    const double v = plane[size_t(y + r) * w + x + c];
                    clipped += v == 0.0 || v == 255.0;
                    sum += v, squares += v * v;
                }
            if (clipped <= 2) blocks.push_back({(squares - sum * sum / 25) / 25, y * w + x});
        }
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.variance < b.variance; });
    const int B = int(blocks.size()) - 1;
    const auto nearest = [B](double v) { return std::clamp(int(std::lround(v)), 0, B); };
    const double U = 3.1 * blocks[size_t(nearest(B * 0.0005))].variance;
    double G = U, previous = 0;
    for (int round = 0; round < 10 && std::fabs(previous - G) >= 1e-6; ++round) {
        previous = G;
        double lambda1 = 0;
        for (int k = 0; k < 19; ++k) {
            // Slice k with every slice below it: the ranks under its upper level.
            const int end = nearest((1.0 - 0.05 * k) * B);
            if (end < 1) continue;
            std::vector<double> sum(25, 0.0), outer(625, 0.0);
            for (int b = 0; b < end; ++b) {
                double v[25];
                for (int i = 0; i < 25; ++i) v[i] = plane[size_t(blocks[size_t(b)].corner) + size_t(i / 5) * w + i % 5];
                for (int p = 0; p < 25; ++p) {
                    sum[size_t(p)] += v[p];
                    for (int q = 0; q < 25; ++q) outer[size_t(p) * 25 + q] += v[p] * v[q];
                }
            }
            const double n = end;
            std::vector<double> cov(625);
            for (int p = 0; p < 25; ++p)
                for (int q = 0; q < 25; ++q)
                    cov[size_t(p) * 25 + q] = outer[size_t(p) * 25 + q] / n - (sum[size_t(p)] / n) * (sum[size_t(q)] / n);
            const auto lambda = ComputeEigenvalues(cov.data());
            lambda1 = lambda[0];
            if (lambda1 < 1e-6 || (lambda1 < U && lambda[6] - lambda1 < 49.0 * G / std::sqrt(n))) break;
        }
        G = std::min(lambda1, U);
    }
    return std::max(G, 0.0);
}

TEST(NoiseEstimation, MatchesTheDefinitionOnAQuantisedTexturedPlane) {
    // Whole numbers in a narrow range: many blocks share a variance, also where slices end; the
    // strong texture of the right part keeps the estimate from stopping at the first slice.
    const int w = 48, h = 40;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1.2);
    std::vector<double> plane(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) plane[size_t(y) * w + x] =
                100 + x / 8 + std::round(noise(random)) + (x > w / 3 ? 40 * ((x / 3 + y / 2) % 2) : 0);
    const double expected = referenceVariance(plane, w, h);
    EXPECT_GT(expected, 0.0);
    EXPECT_NEAR(EstimateNoiseVariance(plane.data(), w, h), expected, 1e-9 * expected);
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
