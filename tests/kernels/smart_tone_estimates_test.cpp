#include "kernels/smooth_groups.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A dim photo-like ARGB image: shaded boxes with straight borders, a gradient and noise.
std::vector<float> scene(int w, int h, float brightness) {
    std::vector<float> img(static_cast<size_t>(w) * h * 4);
    uint32_t s = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const float noise = 0.03f * static_cast<float>(s >> 8) / 16777216.0f;
            const float box = ((x / 41 + y / 33) % 3) * 0.25f;
            const float v = brightness * (0.2f + box + 0.3f * x / w) + noise;
            float* p = &img[4 * (static_cast<size_t>(y) * w + x)];
            p[0] = 1.0f;
            p[1] = v;
            p[2] = v * 0.9f;
            p[3] = v * 0.8f;
        }
    return img;
}

struct Labels {
    std::vector<int> v;
    int count = 0;
};
Labels labelsOf(const std::vector<float>& img, int w, int h) {
    int* raw = getLabels(img.data(), w, h, 0.0f);
    Labels out{std::vector<int>(raw, raw + static_cast<size_t>(w) * h), 0};
    std::free(raw);
    out.count = *std::max_element(out.v.begin(), out.v.end()) + 1;
    return out;
}

// The numbers inside the estimates, worked by hand.
TEST(SmartToneEstimates, AngleFitRegionWeightAndLineSegmentAmount) {
    // A histogram on the line of slope tan 45° (C[j] = j / 255) fits 45°, one on the line of
    // slope tan 60° fits 60°; an empty one (C = 0 over the bins compared) fits the flattest
    // line, 1°.
    std::vector<double> c45(256), c60(256), flat(256, 0.0);
    for (int j = 0; j < 256; ++j) {
        c45[j] = std::min(1.0, j / 255.0);
        c60[j] = std::min(1.0, j * std::tan(60.0 * M_PI / 180.0) / 255.0);
    }
    EXPECT_EQ(smart_tone::fitAngle(c45.data()), 45.0f);
    EXPECT_EQ(smart_tone::fitAngle(c60.data()), 60.0f);
    EXPECT_EQ(smart_tone::fitAngle(flat.data()), 1.0f);
    // w = 1 - l²(3 - 2l), l = (angle - 74) / 16: 78° gives l = 0.25 and 1 - 0.0625 x 2.5.
    const std::pair<float, float> weights[] = {{30, 1.0f}, {74, 1.0f}, {78, 0.84375f}, {80, 0.68359375f}, {90, 0.0f}};
    for (auto [angle, weight] : weights) EXPECT_EQ(smart_tone::regionWeight(angle), weight) << angle;
    // g* = 1.6 with the full amount asks for 2.5 x 0.6 = 1.5, capped at 1; with a fifth of it
    // 0.3; below 1 nothing whatever the amount.
    EXPECT_EQ(smart_tone::lineSegmentAmount(1.6f, 1.0f), 1.0f);
    EXPECT_NEAR(smart_tone::lineSegmentAmount(1.6f, 0.2f), 0.3f, 1e-6f);
    EXPECT_EQ(smart_tone::lineSegmentAmount(0.9f, 1.0f), 0.0f);
    EXPECT_EQ(smart_tone::lineSegmentAmount(1.0f, 1.0f), 0.0f);
}

// Uniform images keep one region per seed; the step is max(10, ⌊0.01·width⌋).
TEST(SmartToneEstimates, LabelsUseAStepOfOnePercentOfTheWidth) {
    struct Case {
        int w, h, regions;
    };
    for (const Case& c : {Case{512, 400, 51 * 40}, Case{2000, 60, 100 * 3}, Case{1100, 44, 100 * 4}}) {
        const std::vector<float> img(static_cast<size_t>(c.w) * c.h * 4, 0.4f);
        const auto labels = labelsOf(img, c.w, c.h);
        EXPECT_EQ(labels.count, c.regions) << c.w << "x" << c.h;
        std::vector<char> used(static_cast<size_t>(labels.count), 0);
        for (int v : labels.v) used[static_cast<size_t>(v)] = 1;
        EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](char u) { return u != 0; })) << "gap in the labels";
    }
}

TEST(SmartToneEstimates, ZeroMaximumAmountGivesZero) {
    const auto img = scene(160, 120, 0.5f);
    EXPECT_EQ(estimateSmartToneHist(img.data(), 160, 120, 1.0f, 0.0f), 0.0f);
    EXPECT_EQ(estimateSmartToneLSD(img.data(), 160, 120, 1.0f, 0.0f), 0.0f);
    EXPECT_EQ(estimateSmartToneHist(img.data(), 160, 120, 1.0f, -0.5f), 0.0f);
}

// No segment at any exposure: every comparison goes down, the search ends below 1 → 0.
TEST(SmartToneEstimates, LineSegmentEstimateOfAFeaturelessImageIsZero) {
    const std::vector<float> flat(96 * 64 * 4, 0.3f);
    EXPECT_EQ(estimateSmartToneLSD(flat.data(), 96, 64, 1.0f, 1.0f), 0.0f);
}

// A one-pixel-high image cannot be sub-sampled for the detector: no estimate, no crash.
TEST(SmartToneEstimates, LineSegmentEstimateReportsNoEstimateWhenTheDetectorFails) {
    const auto img = scene(64, 1, 0.5f);
    EXPECT_EQ(estimateSmartToneLSD(img.data(), 64, 1, 1.0f, 1.0f), 0.0f);
}

TEST(SmartToneEstimates, ResultsStayInTheirRanges) {
    for (float brightness : {0.3f, 0.6f, 1.1f}) {
        const auto img = scene(200, 150, brightness);
        for (float maxAmount : {0.2f, 1.0f}) {
            const float hist = estimateSmartToneHist(img.data(), 200, 150, 1.0f, maxAmount);
            EXPECT_GE(hist, 0.0f);
            EXPECT_LT(hist, maxAmount);
            const float lsd = estimateSmartToneLSD(img.data(), 200, 150, 1.0f, maxAmount);
            EXPECT_GE(lsd, 0.0f);
            EXPECT_LE(lsd, 1.0f);
        }
    }
}

TEST(SmartToneEstimates, SameBitsWithAnyThreadCount) {
    const int w = 256, h = 192;
    const auto img = scene(w, h, 0.4f);
    float hist1, lsd1;
    Labels labels1;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        hist1 = estimateSmartToneHist(img.data(), w, h, 1.0f, 1.0f);
        lsd1 = estimateSmartToneLSD(img.data(), w, h, 1.0f, 1.0f);
        labels1 = labelsOf(img, w, h);
    }
    EXPECT_EQ(hist1, estimateSmartToneHist(img.data(), w, h, 1.0f, 1.0f));
    EXPECT_EQ(lsd1, estimateSmartToneLSD(img.data(), w, h, 1.0f, 1.0f));
    EXPECT_EQ(labels1.v, labelsOf(img, w, h).v);
    EXPECT_GT(hist1, 0.0f);  // a dim image wants some brightening
}

}  // namespace
