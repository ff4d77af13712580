#include <gtest/gtest.h>

#include "effects/vignette/GWVignetteEffect.h"
#include "effects_ii_support.h"
#include "kernels/exposure.h"

using namespace effects_ii;

namespace {

constexpr float kGray = 0.5f;

struct VignetteSetup {
    std::map<std::string, float> values;
    double cx = 0.5, cy = 0.5;
};

GWImagePtr runVignette(const GWImagePtr& image, const VignetteSetup& s, Size original = {}, Rect crop = {}) {
    GWVignetteEffect e;
    setValues(e, s.values);
    auto* centre = dynamic_cast<GWCustomCellParameter*>(e.parameters().back().get());
    centre->updateValues({Value(s.cx), Value(s.cy)}, false);
    GWPreprocessor pre;
    configure(pre, image, nullptr, original, crop);
    return runInPlace(e, image, pre);
}

// With Amount 100 (e = 1) a gray of 0.5 becomes 1 - 0.5 (1 - mv): the mask value comes back.
float maskAt(const GWImagePtr& out, int64_t x, int64_t y) { return 2.0f * (pixel(out, x, y)[1] - kGray); }

VignetteSetup lighten(std::map<std::string, float> more = {}) {
    VignetteSetup s;
    s.values = {{"GWVignetteEffect_Amount", 100}, {"GWVignetteEffect_Feather", -100}};
    for (auto& [k, v] : more) s.values[k] = v;
    return s;
}

TEST(VignetteEffect, DarkensCornersAndKeepsTheCentre) {
    auto image = uniformImage(400, 300, {0.7f, kGray, 0.3f, 0.8f});
    VignetteSetup s;
    s.values = {{"GWVignetteEffect_Amount", -100}, {"GWVignetteEffect_Feather", -100}};
    auto out = runVignette(image, s);
    // Amount -100: e = -0.45, exposure gain 0.55 where the mask is full, 1 inside.
    const float* corner = pixel(out, 0, 0);
    const float* centre = pixel(out, 200, 150);
    EXPECT_EQ(corner[1], apply_exposure(kGray, 0.55f, 0.9f, 0.5f));
    EXPECT_EQ(corner[3], apply_exposure(0.8f, 0.55f, 0.9f, 0.5f));
    EXPECT_LT(corner[1], kGray - 0.05f);
    EXPECT_EQ(centre[1], apply_exposure(kGray, 1.0f, 0.9f, 0.5f));
    EXPECT_NEAR(centre[1], kGray, 2e-3f);
    EXPECT_EQ(corner[0], 0.7f);
}

TEST(VignetteEffect, PositiveAmountTurnsTheOutsideWhiteAndKeepsTheCentreExactly) {
    auto image = uniformImage(400, 300, {1, kGray, 0.3f, 0.8f});
    auto out = runVignette(image, lighten());
    EXPECT_EQ(pixel(out, 0, 0)[1], 1.0f);
    EXPECT_EQ(pixel(out, 399, 299)[2], 1.0f);
    EXPECT_EQ(pixel(out, 200, 150)[1], kGray);
    EXPECT_EQ(pixel(out, 200, 150)[2], 0.3f);
}

TEST(VignetteEffect, OutlineShapeFollowsRoundness) {
    // 400 x 200, Vignette Size 50: k = 1, d0 = 0; X2 = 200, Y2 = 100.
    auto image = uniformImage(400, 200, {1, kGray, kGray, kGray});
    // Roundness 0: the ellipse touches the middle of every edge.
    auto ellipse = runVignette(image, lighten());
    EXPECT_GT(maskAt(ellipse, 0, 100), 0.2f);
    EXPECT_LT(maskAt(ellipse, 0, 100), 0.8f);
    EXPECT_GT(maskAt(ellipse, 200, 0), 0.2f);
    EXPECT_LT(maskAt(ellipse, 200, 0), 0.8f);
    EXPECT_EQ(maskAt(ellipse, 8, 100), 0.0f);
    EXPECT_EQ(maskAt(ellipse, 200, 8), 0.0f);
    EXPECT_EQ(maskAt(ellipse, 30, 10), 1.0f);
    // Roundness 100: a circle of radius (X2 + Y2) / 2 = 150 about the centre.
    auto circle = runVignette(image, lighten({{"GWVignetteEffect_Roundness", 100}}));
    EXPECT_EQ(maskAt(circle, 44, 100), 1.0f);
    EXPECT_GT(maskAt(circle, 50, 100), 0.2f);
    EXPECT_LT(maskAt(circle, 50, 100), 0.8f);
    EXPECT_EQ(maskAt(circle, 56, 100), 0.0f);
    EXPECT_EQ(maskAt(circle, 200, 0), 0.0f);  // the circle reaches beyond the top edge
    // Roundness -100: a rectangle with corners rounded by a quarter circle of radius ac = 20.
    auto rect = runVignette(image, lighten({{"GWVignetteEffect_Roundness", -100}}));
    EXPECT_EQ(maskAt(rect, 200, 8), 0.0f);
    EXPECT_EQ(maskAt(rect, 8, 100), 0.0f);
    EXPECT_EQ(maskAt(rect, 15, 15), 0.0f);  // inside the rounded corner
    EXPECT_EQ(maskAt(rect, 0, 0), 1.0f);    // 28 px from the corner's centre (20, 20)
}

TEST(VignetteEffect, SmallerSizeMovesTheOutlineInwards) {
    // Vignette Size 0: o = 0.125, k = 0.625, d0 = 0.5 ac 0.75 = 7.5 (ac = 20); the
    // horizontal half-axis is k (X2 - d0) = 120.3: the outline crosses the middle row at 79.7.
    auto image = uniformImage(400, 200, {1, kGray, kGray, kGray});
    auto out = runVignette(image, lighten({{"GWVignetteEffect_Midpoint", 0}}));
    EXPECT_EQ(maskAt(out, 74, 100), 1.0f);
    EXPECT_EQ(maskAt(out, 86, 100), 0.0f);
    EXPECT_EQ(maskAt(out, 313, 100), 0.0f);
    EXPECT_EQ(maskAt(out, 326, 100), 1.0f);
}

TEST(VignetteEffect, CentreMovesRightWithCxAndUpWithCy) {
    auto image = uniformImage(400, 400, {1, kGray, kGray, kGray});
    const VignetteSetup base = lighten({{"GWVignetteEffect_Midpoint", 0}});
    auto centred = runVignette(image, base);
    VignetteSetup right = base, up = base;
    right.cx = 0.625;  // (0.625 - 0.5) x 400 = 50 px to the right
    up.cy = 0.625;     // 50 px up: y is measured from the bottom edge
    auto movedRight = runVignette(image, right), movedUp = runVignette(image, up);
    for (int64_t y = 0; y < 400; y += 7)
        for (int64_t x = 50; x < 400; ++x) ASSERT_EQ(pixel(movedRight, x, y)[1], pixel(centred, x - 50, y)[1]);
    for (int64_t y = 0; y < 350; ++y)
        for (int64_t x = 0; x < 400; x += 7) ASSERT_EQ(pixel(movedUp, x, y)[1], pixel(centred, x, y + 50)[1]);
    EXPECT_EQ(maskAt(movedUp, 200, 150), 0.0f);
    EXPECT_EQ(maskAt(movedUp, 200, 330), 1.0f);
}

TEST(VignetteEffect, ACropShowsItsPartOfTheFullPhotosVignette) {
    // Full photo 400 x 400; the crop rectangle's origin is its bottom-left corner. The centre
    // sits off the middle so that a crop measured from the wrong edge shows a different part.
    auto full = uniformImage(400, 400, {1, kGray, kGray, kGray});
    VignetteSetup s = lighten({{"GWVignetteEffect_Midpoint", 20}, {"GWVignetteEffect_Feather", -60}});
    s.cx = 0.5625;
    s.cy = 0.625;
    auto whole = runVignette(full, s);
    struct Case {
        int64_t x0, y0, w, h;  // in image rows, top-down
    };
    for (Case c : {Case{200, 0, 200, 400}, Case{0, 0, 400, 200}, Case{0, 200, 400, 200}, Case{100, 150, 200, 100}}) {
        auto part = uniformImage(c.w, c.h, {1, kGray, kGray, kGray});
        const Rect crop = {{double(c.x0), double(400 - c.y0 - c.h)}, {double(c.w), double(c.h)}};
        auto out = runVignette(part, s, {400, 400}, crop);
        // Offsets that are truncated towards zero may move the outline by one pixel.
        float worst = 0;
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x)
                worst = std::max(worst, std::fabs(maskAt(out, x, y) - maskAt(whole, c.x0 + x, c.y0 + y)));
        EXPECT_LT(worst, 0.1f) << c.x0 << "," << c.y0;
    }
}

TEST(VignetteEffect, LuminosityBrightensOnlyTheInside) {
    auto image = uniformImage(400, 300, {1, 0.3f, 0.3f, 0.3f});
    VignetteSetup s;
    s.values = {{"GWVignetteEffect_Amount", 100}, {"GWVignetteEffect_Feather", -100},
                {"GWVignetteEffect_CenterBrightness", 100}};
    auto out = runVignette(image, s);
    // cb = 0.5: hh = 1, uu = 1.175; y = 2 x - x^2 = 0.51, (0.51 - 0.5) 1.175 + 0.5 = 0.51175.
    EXPECT_NEAR(pixel(out, 200, 150)[1], 0.51175f, 1e-6f);
    EXPECT_EQ(pixel(out, 0, 0)[1], 1.0f);
}

TEST(VignetteEffect, FeatherWidensTheTransition) {
    auto image = uniformImage(400, 200, {1, kGray, kGray, kGray});
    auto transitionWidth = [&](float feather) {
        auto out = runVignette(image, lighten({{"GWVignetteEffect_Feather", feather}}));
        int n = 0;
        for (int64_t x = 0; x < 200; ++x) {
            const float m = maskAt(out, x, 100);
            n += m > 0.02f && m < 0.98f;
        }
        return n;
    };
    const int hard = transitionWidth(-100), soft = transitionWidth(0), softest = transitionWidth(100);
    EXPECT_LE(hard, 4);  // F = trunc(0.005 x 400) = 2
    EXPECT_GT(soft, 20);
    EXPECT_GT(softest, soft);
}

TEST(VignetteEffect, RowTableKeepsTheLastPointOfARowAndFillsGaps) {
    using vignette::Point;
    using vignette::RowSpan;
    // Two points in row 0 (the later wins), none in rows 1-2, one in row 3; 8 rows mirrored.
    const std::vector<Point> sorted = {{10, 5.0}, {12, 5.5}, {20, 8.2}};
    std::vector<RowSpan> rows(8);
    vignette::createVignetteXOffsets(sorted, rows, 2, 1, 100, 50);
    EXPECT_EQ(rows[0].left, 10);
    EXPECT_EQ(rows[0].right, 86);  // 100 - 12 - 2
    EXPECT_EQ(rows[1].left, 10);   // filled from row 0
    EXPECT_EQ(rows[3].left, 18);
    EXPECT_EQ(rows[3].right, 78);
    EXPECT_EQ(rows[4].left, 18);  // mirror of row 3
    EXPECT_EQ(rows[7].left, 10);  // mirror of row 0
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(rows[i].set);
        EXPECT_EQ(rows[i].y, 4 + int(i));  // row 0: trunc(5.5 - 1)
    }
}

}  // namespace
