// The fast guided filter and the tonal map evaluated on a part of the image against the
// whole-image filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/guided_filter.h"
#include "kernels/pixel.h"
#include "kernels/tone_operators.h"

namespace {

using grfx::PixelRect;

std::vector<float> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.05f, 0.95f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

// A smooth gradient with texture, so that the filters have edges and flat parts to work on.
std::vector<float> scene(int width, int height, int channels, uint32_t seed) {
    std::vector<float> v = noise(size_t(width) * size_t(height) * size_t(channels), seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                float& p = v[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
                p = 0.3f * p + 0.6f * float(x + y) / float(width + height) + (x > width / 2 ? 0.05f : 0.0f);
            }
    return v;
}

std::vector<float> crop(const std::vector<float>& image, int width, int channels, PixelRect box) {
    std::vector<float> out;
    for (int64_t y = box.y0; y < box.y1; ++y) {
        const float* row = image.data() + (size_t(y) * size_t(width) + size_t(box.x0)) * size_t(channels);
        out.insert(out.end(), row, row + size_t(box.width()) * size_t(channels));
    }
    return out;
}

// Largest difference between the box result and the whole result over the box less margin
// on the sides that are not image borders.
float innerDifference(const std::vector<float>& whole, const std::vector<float>& part, int width, int height,
                      int channels, PixelRect box, int64_t margin) {
    const int64_t x0 = box.x0 > 0 ? box.x0 + margin : 0, y0 = box.y0 > 0 ? box.y0 + margin : 0;
    const int64_t x1 = box.x1 < width ? box.x1 - margin : width, y1 = box.y1 < height ? box.y1 - margin : height;
    EXPECT_LT(x0, x1);
    EXPECT_LT(y0, y1);
    float worst = 0;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            for (int c = 0; c < channels; ++c) {
                const float a = whole[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)];
                const float b = part[(size_t(y - box.y0) * size_t(box.width()) + size_t(x - box.x0)) * size_t(channels) +
                                     size_t(c)];
                worst = std::max(worst, std::fabs(a - b));
            }
    return worst;
}

struct FilterCase {
    const char* name;
    int channels;
    bool guided;
    float radius, eps;
};

void wholeFilter(const FilterCase& f, const float* in, const float* guide, float* out, int w, int h) {
    if (f.channels == 1)
        f.guided ? guided_filter_gray_guided_fast(in, guide, out, w, h, f.radius, f.eps)
                 : guided_filter_gray_fast(in, out, w, h, f.radius, f.eps);
    else
        f.guided ? guided_filter_argb_guided_fast(in, guide, out, w, h, f.radius, f.eps)
                 : guided_filter_argb_fast(in, out, w, h, f.radius, f.eps);
}

void boxFilter(const FilterCase& f, const float* in, const float* guide, float* out, int w, int h, PixelRect box) {
    if (f.channels == 1)
        grfx::guided_filter_fast_box<grfx::pixel_gray_t>(in, f.guided ? guide : nullptr, out, w, h, box, f.radius,
                                                         f.eps);
    else
        grfx::guided_filter_fast_box<grfx::pixel_t>(in, f.guided ? guide : nullptr, out, w, h, box, f.radius, f.eps);
}

const FilterCase kFilters[] = {
    {"gray", 1, false, 37.0f, 0.04f},
    {"gray guided", 1, true, 61.0f, 0.3f},
    {"argb", 4, false, 23.0f, 0.04f},
    {"argb guided", 4, true, 9.0f, 0.08f},
    {"gray, radius below one quarter cell", 1, false, 2.0f, 0.02f},
};

// Sizes that are not multiples of 4, so the quarter grid's cells and the corner-aligned
// enlargement do not line up with any box.
constexpr int kW = 403, kH = 301;

TEST(GuidedFilterBox, TheWholeImageAsBoxIsTheWholeImageFilterBitForBit) {
    for (const FilterCase& f : kFilters) {
        SCOPED_TRACE(f.name);
        const std::vector<float> in = scene(kW, kH, f.channels, 3), guide = scene(kW, kH, f.channels, 4);
        std::vector<float> whole(in.size()), part(in.size());
        wholeFilter(f, in.data(), guide.data(), whole.data(), kW, kH);
        boxFilter(f, in.data(), guide.data(), part.data(), kW, kH, {0, 0, kW, kH});
        EXPECT_EQ(0, std::memcmp(whole.data(), part.data(), whole.size() * sizeof(float)));
    }
}

// The box means run their sums from the box's edge instead of the image's: the float means can
// differ in their last bit (6e-8 on values below 1). The fit's a = var / (var + eps^2) with
// var = mean(I^2) - mean(I)^2 turns that into at most about 2 x 6e-8 / eps^2 on a, times
// |I - mean| on the output; 2e-5 bounds that for these eps and values, far below an 8-bit step.
// (On these scenes the double sums are exact and the results agree bit for bit.)
constexpr float kRoundingTolerance = 2e-5f;

TEST(GuidedFilterBox, InsideTheMarginABoxEqualsTheWholeImageFilter) {
    const PixelRect boxes[] = {{150, 90, 390, 260}, {0, 0, 260, 200}, {120, 0, kW, kH}, {37, 41, 401, 299}};
    for (const FilterCase& f : kFilters) {
        SCOPED_TRACE(f.name);
        const std::vector<float> in = scene(kW, kH, f.channels, 5), guide = scene(kW, kH, f.channels, 6);
        std::vector<float> whole(in.size());
        wholeFilter(f, in.data(), guide.data(), whole.data(), kW, kH);
        const int64_t margin = grfx::fastGuidedMargin(kW, kH, f.radius);
        for (const PixelRect& box : boxes) {
            if (box.width() <= 2 * margin || box.height() <= 2 * margin) continue;
            const std::vector<float> boxIn = crop(in, kW, f.channels, box), boxGuide = crop(guide, kW, f.channels, box);
            std::vector<float> part(boxIn.size());
            boxFilter(f, boxIn.data(), boxGuide.data(), part.data(), kW, kH, box);
            EXPECT_LE(innerDifference(whole, part, kW, kH, f.channels, box, margin), kRoundingTolerance)
                << box.x0 << "," << box.y0 << " - " << box.x1 << "," << box.y1;
        }
    }
}

TEST(GuidedFilterBox, TheMarginIsNeeded) {
    // One margin less than needed must show: otherwise the margin could shrink.
    const FilterCase f = kFilters[0];
    const std::vector<float> in = scene(kW, kH, 1, 9);
    std::vector<float> whole(in.size());
    wholeFilter(f, in.data(), nullptr, whole.data(), kW, kH);
    const PixelRect box{100, 80, 330, 250};
    const std::vector<float> boxIn = crop(in, kW, 1, box);
    std::vector<float> part(boxIn.size());
    boxFilter(f, boxIn.data(), nullptr, part.data(), kW, kH, box);
    const int64_t margin = grfx::fastGuidedMargin(kW, kH, f.radius);
    EXPECT_GT(innerDifference(whole, part, kW, kH, 1, box, margin / 4), 100 * kRoundingTolerance);
}

TEST(TonalMapBox, MatchesTheWholeImageTonalMap) {
    const int w = 517, h = 389;
    const std::vector<float> src = scene(w, h, 4, 11);
    const float scale = 1.0f;
    std::vector<float> whole(src.size(), 0.0f);
    RDFX_TonalMap(src.data(), whole.data(), w, h, -0.2f, 0.3f, 0.75f, scale);
    {
        std::vector<float> part(src.size(), 0.0f);
        RDFX_TonalMapBox(src.data(), part.data(), w, h, {0, 0, w, h}, -0.2f, 0.3f, 0.75f, scale);
        EXPECT_EQ(0, std::memcmp(whole.data(), part.data(), whole.size() * sizeof(float)));
    }
    const int64_t margin = RDFX_TonalMapMargin(w, h, scale);
    const PixelRect box{60, 0, w, 330};
    ASSERT_GT(box.width(), 2 * margin);
    ASSERT_GT(box.height(), margin);
    const std::vector<float> boxSrc = crop(src, w, 4, box);
    std::vector<float> part(boxSrc.size(), 0.0f);
    RDFX_TonalMapBox(boxSrc.data(), part.data(), w, h, box, -0.2f, 0.3f, 0.75f, scale);
    // Two filters in a row, with the pointwise curves between them: a few times one filter's
    // rounding.
    EXPECT_LE(innerDifference(whole, part, w, h, 4, box, margin), 4 * kRoundingTolerance);
}

}  // namespace
