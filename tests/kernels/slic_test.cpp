#include "kernels/SLIC.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <set>
#include <vector>

#include "platform/error.h"

namespace {

unsigned int rgb(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }

struct Segmentation {
    std::vector<int> labels;
    int numlabels = 0;
};

Segmentation byStep(const std::vector<unsigned>& img, int w, int h, int step) {
    Segmentation s;
    s.labels.assign(img.size(), -7);
    grfx::SLIC slic;
    slic.PerformSLICO_ForGivenStepSize(img.data(), w, h, s.labels.data(), s.numlabels, step, 1000.0);
    return s;
}

// Labels run 0..numlabels−1 without a gap and every label is one 4-connected piece.
void expectConnectedLabelsWithoutGaps(const Segmentation& s, int w, int h) {
    std::vector<int64_t> size(static_cast<size_t>(s.numlabels), 0);
    for (int v : s.labels) {
        ASSERT_GE(v, 0);
        ASSERT_LT(v, s.numlabels);
        ++size[static_cast<size_t>(v)];
    }
    for (int64_t n : size) ASSERT_GT(n, 0) << "label without pixels";
    // Flood each label from its first pixel; the flood must reach all its pixels.
    std::vector<char> seen(s.labels.size(), 0);
    std::vector<int64_t> reached(static_cast<size_t>(s.numlabels), 0);
    std::vector<size_t> stack;
    for (size_t start = 0; start < s.labels.size(); ++start) {
        const int label = s.labels[start];
        if (reached[static_cast<size_t>(label)] != 0) continue;
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            ++reached[static_cast<size_t>(label)];
            const int x = static_cast<int>(i % static_cast<size_t>(w)), y = static_cast<int>(i / static_cast<size_t>(w));
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int d = 0; d < 4; ++d) {
                if (nx[d] < 0 || nx[d] >= w || ny[d] < 0 || ny[d] >= h) continue;
                const size_t j = static_cast<size_t>(ny[d]) * static_cast<size_t>(w) + static_cast<size_t>(nx[d]);
                if (!seen[j] && s.labels[j] == label) {
                    seen[j] = 1;
                    stack.push_back(j);
                }
            }
        }
    }
    for (int k = 0; k < s.numlabels; ++k)
        EXPECT_EQ(reached[static_cast<size_t>(k)], size[static_cast<size_t>(k)]) << "label " << k << " is split";
}

// A smooth colour field with some noise, deterministic.
std::vector<unsigned> texturedImage(int w, int h) {
    std::vector<unsigned> img(static_cast<size_t>(w) * h);
    uint32_t state = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const unsigned noise = (state >> 24) & 15;
            const unsigned r = static_cast<unsigned>((x * 255) / w) ^ ((y / 23) % 2 ? 0x40 : 0);
            const unsigned g = static_cast<unsigned>((y * 255) / h);
            const unsigned b = ((x / 31 + y / 17) % 3) * 90 + noise;
            img[static_cast<size_t>(y) * w + x] = rgb(r & 255, g, std::min(255u, b));
        }
    return img;
}

TEST(SLIC, LabConversionOfReferenceColours) {
    grfx::SLIC slic;
    struct Case {
        int r, g, b;
        double L, a, bb;
    };
    // sRGB white, black, red, green and blue in CIE Lab (D65).
    const Case cases[] = {{255, 255, 255, 100.0, 0.0, 0.0},  {0, 0, 0, 0.0, 0.0, 0.0},
                          {255, 0, 0, 53.24, 80.09, 67.20},  {0, 255, 0, 87.73, -86.18, 83.18},
                          {0, 0, 255, 32.30, 79.19, -107.86}};
    for (const auto& c : cases) {
        double L, a, b;
        slic.RGB2LAB(c.r, c.g, c.b, L, a, b);
        EXPECT_NEAR(L, c.L, 0.02) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(a, c.a, 0.05);
        EXPECT_NEAR(b, c.bb, 0.05);
    }
}

// A uniform image: the seeds never move off their grid cells, no cell is small, so the
// count is the seed count: ⌊w/S + 0.5⌋ · ⌊h/S + 0.5⌋.
TEST(SLIC, UniformImageKeepsOneLabelPerGridCell) {
    struct Case {
        int w, h, step, expected;
    };
    const Case cases[] = {{512, 400, 10, 51 * 40}, {2000, 100, 20, 100 * 5}, {1099, 50, 10, 110 * 5}, {37, 23, 10, 4 * 2}};
    for (const auto& c : cases) {
        const std::vector<unsigned> img(static_cast<size_t>(c.w) * c.h, rgb(90, 140, 200));
        const auto s = byStep(img, c.w, c.h, c.step);
        EXPECT_EQ(s.numlabels, c.expected) << c.w << "x" << c.h;
        expectConnectedLabelsWithoutGaps(s, c.w, c.h);
    }
}

TEST(SLIC, NoLabelCrossesAColourBorder) {
    const int w = 203, h = 150;
    std::vector<unsigned> img(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = x < 87 ? rgb(20, 30, 40) : rgb(230, 200, 90);
    const auto s = byStep(img, w, h, 10);
    std::set<int> left, right;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) (x < 87 ? left : right).insert(s.labels[static_cast<size_t>(y) * w + x]);
    for (int v : left) EXPECT_EQ(right.count(v), 0u) << "label " << v << " on both sides";
    expectConnectedLabelsWithoutGaps(s, w, h);
}

TEST(SLIC, TexturedImageCoversEveryPixelWithConnectedLabelsNearK) {
    const int w = 320, h = 240;
    const auto img = texturedImage(w, h);
    for (int K : {50, 300, 1200}) {
        Segmentation s;
        s.labels.assign(img.size(), -7);
        grfx::SLIC slic;
        slic.PerformSLICO_ForGivenK(img.data(), w, h, s.labels.data(), s.numlabels, K, 10.0);
        expectConnectedLabelsWithoutGaps(s, w, h);
        EXPECT_GT(s.numlabels, K / 2) << "K " << K;
        EXPECT_LT(s.numlabels, K * 3 / 2) << "K " << K;
    }
    const int step = 16;
    const auto s = byStep(img, w, h, step);
    expectConnectedLabelsWithoutGaps(s, w, h);
    const int K = (w / step) * (h / step);
    EXPECT_GT(s.numlabels, K / 2);
    EXPECT_LT(s.numlabels, K * 3 / 2);
}

TEST(SLIC, ImageTooSmallForASeedIsOneRegion) {
    for (auto [w, h] : {std::pair{3, 3}, std::pair{40, 4}, std::pair{1, 1}}) {
        const std::vector<unsigned> img(static_cast<size_t>(w) * h, rgb(1, 2, 3));
        const auto s = byStep(img, w, h, 10);
        EXPECT_EQ(s.numlabels, 1) << w << "x" << h;
        EXPECT_TRUE(std::all_of(s.labels.begin(), s.labels.end(), [](int v) { return v == 0; }));
    }
    // One seed but fewer pixels than a step squared: a single region, no division by zero.
    const std::vector<unsigned> img(8 * 8, rgb(1, 2, 3));
    const auto s = byStep(img, 8, 8, 10);
    EXPECT_EQ(s.numlabels, 1);
}

TEST(SLIC, RejectsBrokenArguments) {
    grfx::SLIC slic;
    std::vector<unsigned> img(16, 0);
    std::vector<int> labels(16);
    int n = 0;
    EXPECT_THROW(slic.PerformSLICO_ForGivenStepSize(img.data(), 4, 4, labels.data(), n, 0, 0), gw::PreconditionError);
    EXPECT_THROW(slic.PerformSLICO_ForGivenStepSize(img.data(), 0, 4, labels.data(), n, 5, 0), gw::PreconditionError);
    EXPECT_THROW(slic.PerformSLICO_ForGivenK(img.data(), 4, 4, labels.data(), n, 0, 0), gw::PreconditionError);
}

TEST(SLIC, SameLabelsWithAnyThreadCount) {
    const int w = 300, h = 257;
    const auto img = texturedImage(w, h);
    Segmentation serial;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        serial = byStep(img, w, h, 10);
    }
    const auto parallel = byStep(img, w, h, 10);
    EXPECT_EQ(serial.numlabels, parallel.numlabels);
    EXPECT_EQ(serial.labels, parallel.labels);
}

TEST(SLIC, ContoursAreWhiteWithABlackRim) {
    const int w = 8, h = 4;
    std::vector<int> labels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) labels[static_cast<size_t>(y) * w + x] = x < 4 ? 0 : 1;
    std::vector<unsigned> img(labels.size(), 0x123456);
    grfx::SLIC slic;
    slic.DrawContoursAroundSegmentsTwoColors(img.data(), labels.data(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned v = img[static_cast<size_t>(y) * w + x];
            // Columns 3 and 4 have at least two neighbours across the border (also in
            // the corner rows); columns 2 and 5 are their rim.
            if (x == 3 || x == 4) {
                EXPECT_EQ(v, 0xffffffu) << x << "," << y;
            } else if (x == 2 || x == 5) {
                EXPECT_EQ(v, 0u) << x << "," << y;
            } else {
                EXPECT_EQ(v, 0x123456u) << x << "," << y;
            }
        }
}

// One colour painted around segments, in row order: a pixel is painted when more than one of
// its eight neighbours carries another label and is not painted yet. On two halves (columns
// 0-1 label 0, 2-3 label 1) column 1 is painted top to bottom: (1, 0) sees (2, 0) and (2, 1),
// (1, 1) sees three pixels of the right half, (1, 2) sees (2, 1) and (2, 2); column 2 then
// has only (1, y + 1) or nothing left across the border (one neighbour), so it keeps its colour.
TEST(SLIC, OneColourContoursAreOnePixelWide) {
    const int w = 4, h = 3;
    std::vector<int> labels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) labels[static_cast<size_t>(y) * w + x] = x < 2 ? 0 : 1;
    std::vector<unsigned> img(labels.size(), 0x123456);
    grfx::SLIC slic;
    slic.DrawContoursAroundSegments(img.data(), labels.data(), w, h, 0xff0000);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(img[static_cast<size_t>(y) * w + x], x == 1 ? 0xff0000u : 0x123456u) << x << "," << y;
    // One label everywhere: nothing to paint.
    std::vector<int> one(labels.size(), 5);
    std::vector<unsigned> untouched(labels.size(), 0x123456);
    slic.DrawContoursAroundSegments(untouched.data(), one.data(), w, h, 0xff0000);
    EXPECT_EQ(untouched, std::vector<unsigned>(labels.size(), 0x123456));
}

// An image stack: every slice into its own Lab planes, each pixel as RGB2LAB gives it (white
// 100, 0, 0 and black 0, 0, 0 by the CIE formulas: f(1) = 1, f(0) = 16 / 116); the label
// writer writes nothing.
TEST(SLIC, ImageStacksConvertSliceBySlice) {
    const int w = 3, h = 2, depth = 2;
    const std::vector<unsigned> first = {rgb(255, 255, 255), rgb(0, 0, 0), rgb(255, 0, 0),
                                         rgb(0, 255, 0),     rgb(0, 0, 255), rgb(128, 128, 128)};
    const std::vector<unsigned> second = {rgb(0, 0, 0),   rgb(10, 200, 30), rgb(255, 255, 255),
                                          rgb(90, 60, 30), rgb(1, 2, 3),     rgb(250, 128, 7)};
    const unsigned* slices[depth] = {first.data(), second.data()};
    grfx::SLIC slic;
    EXPECT_EQ(slic.depth(), 0);
    EXPECT_TRUE(slic.StackL().empty());
    slic.LoadImageStack(slices, w, h, depth);
    ASSERT_EQ(slic.depth(), depth);
    ASSERT_EQ(slic.StackL().size(), size_t(depth));
    for (int s = 0; s < depth; ++s) {
        ASSERT_EQ(slic.StackL()[size_t(s)].size(), size_t(w * h));
        for (int i = 0; i < w * h; ++i) {
            const unsigned c = slices[s][i];
            double L, a, b;
            slic.RGB2LAB(int(c >> 16), int((c >> 8) & 0xff), int(c & 0xff), L, a, b);
            EXPECT_EQ(slic.StackL()[size_t(s)][size_t(i)], L) << s << "," << i;
            EXPECT_EQ(slic.StackA()[size_t(s)][size_t(i)], a) << s << "," << i;
            EXPECT_EQ(slic.StackB()[size_t(s)][size_t(i)], b) << s << "," << i;
        }
    }
    EXPECT_NEAR(slic.StackL()[0][0], 100.0, 1e-3);
    EXPECT_NEAR(slic.StackA()[0][0], 0.0, 1e-2);
    EXPECT_EQ(slic.StackL()[1][0], 0.0);
    EXPECT_EQ(slic.StackA()[1][0], 0.0);
    EXPECT_EQ(slic.StackB()[1][0], 0.0);
    // Mid grey: 128 / 255 linearises to ((0.50196 + 0.055) / 1.055)^2.4 = 0.21586, L = 116 * Y^(1/3) - 16.
    EXPECT_NEAR(slic.StackL()[0][5], 116.0 * std::cbrt(std::pow((128.0 / 255.0 + 0.055) / 1.055, 2.4)) - 16.0, 1e-4);

    // The caller's own planes take the same values.
    std::vector<double> l0(size_t(w * h)), a0(l0.size()), b0(l0.size()), l1(l0.size()), a1(l0.size()), b1(l0.size());
    double* L[] = {l0.data(), l1.data()};
    double* A[] = {a0.data(), a1.data()};
    double* B[] = {b0.data(), b1.data()};
    slic.DoRGBtoLABConversion(slices, L, A, B);
    EXPECT_EQ(l1, slic.StackL()[1]);
    EXPECT_EQ(b0, slic.StackB()[0]);

    const std::string folder = ::testing::TempDir() + "slic_labels_nothing";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<int> labels(size_t(w * h), 1);
    slic.SaveSuperpixelLabels(labels.data(), w, h, "labels.dat", folder + "/");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

}  // namespace
