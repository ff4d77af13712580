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
