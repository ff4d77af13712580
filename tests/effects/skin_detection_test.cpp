// Skin detection: the generated colour histograms, the Bayes ratio with its edge term, the
// window low-pass and the skin group's effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/skin/GWSkinGroup.h"
#include "effects/skin/skin_detection.h"
#include "face_fixtures.h"

namespace {

using namespace gw;

size_t bin(int r, int g, int b) { return size_t(r) + 32 * (size_t(g) + 32 * size_t(b)); }

TEST(SkinHistograms, KeepTheFiguresTheDetectorDividesBy) {
    struct Figures {
        const skin_model_t* model;
        double total, largest;
        size_t largestBin;
        int nonZero;
        double corner0, corner31;
    };
    for (const Figures& f : {Figures{defaultSkinModel(), 190058499, 1623629, bin(24, 22, 19), 4151, 49688, 11123},
                             Figures{defaultNonSkinModel(), 353904475, 14511904, bin(0, 0, 0), 8813, 14511904, 1606278}}) {
        ASSERT_NE(f.model, nullptr);
        EXPECT_EQ(f.model->bins, 32);
        double sum = 0;
        int nonZero = 0;
        size_t argmax = 0;
        for (size_t i = 0; i < 32768; ++i) {
            const double v = f.model->table[i];
            ASSERT_EQ(v, std::floor(v));
            sum += v;
            nonZero += v != 0;
            if (v > f.model->table[argmax]) argmax = i;
        }
        EXPECT_EQ(sum, f.total);
        EXPECT_EQ(f.model->total, f.total);
        EXPECT_EQ(f.model->maxCount, f.largest);
        EXPECT_EQ(argmax, f.largestBin);
        EXPECT_EQ(nonZero, f.nonZero);
        EXPECT_EQ(f.model->table[0], f.corner0);
        EXPECT_EQ(f.model->table[bin(31, 31, 31)], f.corner31);
    }
}

// Coverage in the middle of a flat 24 x 24 patch of one colour (no edges there).
float coverageOf(float r, float g, float b, float threshold = 0.32f) {
    const auto image = facefx::makeImage(24, 24, [&](int, int, float* c) { c[0] = r, c[1] = g, c[2] = b; });
    skin_detection(image->data(), 24, 24, nullptr, nullptr, threshold, 1.0f);
    return 1.0f - image->data()[(12 * 24 + 12) * 4];
}

TEST(SkinDetection, SkinTonesScoreHighSkyFoliageAndGrayLow) {
    struct Case {
        const char* name;
        float r, g, b;
        bool skin;
    };
    for (const Case& c : {Case{"pale skin", 0.95f, 0.83f, 0.76f, true}, Case{"light skin", 0.87f, 0.72f, 0.62f, true},
                          Case{"medium skin", 0.78f, 0.57f, 0.45f, true}, Case{"tanned skin", 0.65f, 0.47f, 0.36f, true},
                          Case{"dark skin", 0.45f, 0.30f, 0.22f, true}, Case{"blue sky", 0.45f, 0.65f, 0.90f, false},
                          Case{"pale sky", 0.75f, 0.85f, 0.95f, false}, Case{"foliage", 0.20f, 0.45f, 0.15f, false},
                          Case{"dry grass", 0.35f, 0.50f, 0.20f, false}, Case{"mid gray", 0.5f, 0.5f, 0.5f, false},
                          Case{"light gray", 0.8f, 0.8f, 0.8f, false}, Case{"white", 1, 1, 1, false},
                          Case{"black", 0, 0, 0, false}}) {
        EXPECT_EQ(coverageOf(c.r, c.g, c.b), c.skin ? 1.0f : 0.0f) << c.name;
    }
}

TEST(SkinDetection, OutOfRangeValuesFallIntoTheEdgeBins) {
    // Negative and over-range colours (wide gamut, float sources) read the edge bins: black's
    // and white's answers, never memory outside the tables.
    EXPECT_EQ(coverageOf(-0.3f, -1.0f, -0.2f), coverageOf(0, 0, 0));
    EXPECT_EQ(coverageOf(1.5f, 7.0f, 1.2f), coverageOf(1, 1, 1));
    EXPECT_EQ(coverageOf(NAN, 0.5f, 0.5f), coverageOf(0, 0.5f, 0.5f));
}

// A two-colour model: bin (20, 10, 10) is skin, bin (5, 5, 5) both, everything else empty.
struct TinyModels {
    std::vector<double> skin = std::vector<double>(32768, 0.0), nonSkin = std::vector<double>(32768, 0.0);
    skin_model_t s, n;
    TinyModels() {
        skin[bin(20, 10, 10)] = 10, skin[bin(5, 5, 5)] = 1;
        nonSkin[bin(5, 5, 5)] = 1, nonSkin[bin(0, 0, 0)] = 1;
        s = {10, 11, 32, skin.data()};
        n = {1, 2, 32, nonSkin.data()};
    }
};
constexpr float kSkinR = 20.5f / 31, kSkinG = 10.5f / 31, kSkinB = 10.5f / 31;

TEST(SkinDetection, IsolatedSkinPixelBecomesOneSixtyFourthAndLargeAreasStayWhole) {
    TinyModels models;
    // Black everywhere (no skin) but one skin pixel; its edge term looks at its neighbours
    // only, which agree with each other.
    const auto image = facefx::makeImage(20, 20, [&](int x, int y, float* c) {
        if (x == 10 && y == 10) c[0] = kSkinR, c[1] = kSkinG, c[2] = kSkinB;
        else c[0] = c[1] = c[2] = 0.0f;
    });
    skin_detection(image->data(), 20, 20, &models.s, &models.n, 0.5f, 1.0f);
    // The window of (x, y) is rows y-4..y+3, columns x-4..x+3: the pixel counts in 64 of them.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool covers = x - 4 <= 10 && 10 <= x + 3 && y - 4 <= 10 && 10 <= y + 3;
            ASSERT_EQ(1.0f - image->data()[(y * 20 + x) * 4], covers ? 1.0f / 64.0f : 0.0f) << x << "," << y;
        }

    const auto area = facefx::makeImage(40, 40, [&](int, int, float* c) { c[0] = kSkinR, c[1] = kSkinG, c[2] = kSkinB; });
    skin_detection(area->data(), 40, 40, &models.s, &models.n, 0.5f, 1.0f);
    EXPECT_EQ(area->data()[(20 * 40 + 20) * 4], 0.0f);                     // interior: coverage 1
    EXPECT_EQ(area->data()[(20 * 40 + 0) * 4], 1.0f - 32.0f / 64.0f);      // left edge: half the window inside
    EXPECT_EQ(area->data()[(0 * 40 + 0) * 4], 1.0f - 16.0f / 64.0f);       // corner: a quarter
    EXPECT_EQ(area->data()[(39 * 40 + 39) * 4], 1.0f - 25.0f / 64.0f);     // far corner: rows and columns 35..39
}

TEST(SkinDetection, RatioRulesAndTheEdgeTerm) {
    TinyModels models;
    auto rawMask = [&](float r, float g, float b, float threshold) {
        const auto image = facefx::makeImage(5, 5, [&](int, int, float* c) { c[0] = r, c[1] = g, c[2] = b; });
        skin_detection(image->data(), 5, 5, &models.s, &models.n, threshold, 0.0f);
        return 1.0f - image->data()[(2 * 5 + 2) * 4];
    };
    EXPECT_EQ(rawMask(kSkinR, kSkinG, kSkinB, 1e30f), 1.0f);  // non-skin 0, skin > 0: infinite ratio
    const float c5 = 5.5f / 31;
    // P = 1/11, PN = 1/2: ratio 2/11.
    EXPECT_EQ(rawMask(c5, c5, c5, 0.18f), 1.0f);
    EXPECT_EQ(rawMask(c5, c5, c5, 0.19f), 0.0f);
    EXPECT_EQ(rawMask(0.9f, 0.2f, 0.6f, 0.0f), 0.0f);  // empty in both tables: 0 / 0 is no skin

    // A sharp vertical edge (neighbour means differing by 1) is never skin.
    const auto edge = facefx::makeImage(6, 3, [&](int x, int, float* c) {
        if (x == 2) c[0] = kSkinR, c[1] = kSkinG, c[2] = kSkinB;
        else c[0] = c[1] = c[2] = x < 2 ? 0.0f : 1.0f;
    });
    skin_detection(edge->data(), 6, 3, &models.s, &models.n, 0.0f, 0.0f);
    EXPECT_EQ(edge->data()[(1 * 6 + 2) * 4], 1.0f);
}

// The literal form: orthonormal 8 x 8 DCT-II of the window, coefficients with k + l above
// the limit zeroed, inverse, sample at row 4, column 4.
float literalLowPass(const std::vector<float>& mask, int w, int h, int x, int y, float smooth) {
    double block[8][8], coef[8][8];
    for (int m = 0; m < 8; ++m)
        for (int n = 0; n < 8; ++n) {
            const int yy = y - 4 + m, xx = x - 4 + n;
            block[m][n] = yy >= 0 && yy < h && xx >= 0 && xx < w ? mask[size_t(yy * w + xx)] : 0.0;
        }
    auto a = [](int k) { return k == 0 ? std::sqrt(1.0 / 8) : std::sqrt(2.0 / 8); };
    for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 8; ++l) {
            double s = 0;
            for (int m = 0; m < 8; ++m)
                for (int n = 0; n < 8; ++n)
                    s += block[m][n] * std::cos(M_PI * (2 * m + 1) * k / 16) * std::cos(M_PI * (2 * n + 1) * l / 16);
            coef[k][l] = (float(k + l) > (1 - smooth) * 8) ? 0.0 : a(k) * a(l) * s;
        }
    double out = 0;
    for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 8; ++l)
            out += a(k) * a(l) * coef[k][l] * std::cos(M_PI * 9 * k / 16) * std::cos(M_PI * 9 * l / 16);
    return float(out);
}

TEST(SkinDetection, PartialSmoothingMatchesTheBlockTransform) {
    TinyModels models;
    // A blob of skin pixels; the raw mask is 1 where the colour is skin and the neighbours
    // share the mean.
    const int w = 16, h = 14;
    std::vector<float> raw(size_t(w * h));
    const auto image = facefx::makeImage(w, h, [&](int x, int y, float* c) {
        const bool skin = (x - 7) * (x - 7) + (y - 6) * (y - 6) < 12 || (x == 13 && y == 2);
        raw[size_t(y * w + x)] = skin;
        if (skin) c[0] = kSkinR, c[1] = kSkinG, c[2] = kSkinB;
        else c[0] = 0, c[1] = 0, c[2] = 0;
    });
    auto sharp = image->copy();
    skin_detection(sharp->data(), w, h, &models.s, &models.n, 0.5f, 0.0f);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = 1.0f - sharp->data()[i * 4];
    for (float smooth : {0.5f, 0.8f, 1.0f}) {
        auto smoothed = image->copy();
        skin_detection(smoothed->data(), w, h, &models.s, &models.n, 0.5f, smooth);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_NEAR(1.0f - smoothed->data()[(y * w + x) * 4], literalLowPass(raw, w, h, x, y, smooth), 1e-5f)
                    << smooth << " " << x << "," << y;
    }
}

struct SkinScene {
    GWImagePtr source = facefx::makeImage(32, 32, [](int x, int, float* c) {
        if (x < 16) c[0] = 0.78f, c[1] = 0.57f, c[2] = 0.45f;  // skin on the left
        else c[0] = 0.45f, c[1] = 0.65f, c[2] = 0.90f;          // sky on the right
    });
    GWImagePtr processed = facefx::makeImage(32, 32, [](int x, int, float* c) {
        c[0] = x < 16 ? 0.6f : 0.3f, c[1] = 0.4f, c[2] = 0.7f;
    });
    GWPreprocessor preprocessor;
    SkinScene() {
        const Size size{32, 32};
        preprocessor.setImage(processed, source, size, Rect{{0, 0}, size}, cam_data_t{}, {});
    }
};

TEST(SkinDetectionEffect, SkinReturnsToTheSourceAndAlphaEndsAtOne) {
    SkinScene scene;
    GWSkinDetectionEffect effect;
    effect.parameterWithIdentifier("GWSkinDetectionEffect_Threshold")->setValue(50);
    GWImagePtr work = scene.processed->copy();
    effect.processImage(work, work, nullptr, scene.preprocessor);
    EXPECT_FLOAT_EQ(g_skinThreshold, 0.4f);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float* o = work->data() + (y * 32 + x) * 4;
            ASSERT_EQ(o[0], 1.0f);
            // Where the whole window is skin: the source; where it holds no skin: the
            // processed image (the window reaches 4 pixels left and up, 3 right and down).
            const bool allSkin = x >= 4 && x + 3 < 16 && y >= 4 && y + 3 < 32;
            const float* want = (allSkin ? scene.source : scene.processed)->data() + (y * 32 + x) * 4;
            if (allSkin)
                for (int c = 1; c < 4; ++c) ASSERT_FLOAT_EQ(o[c], want[c]) << x << "," << y;
            if (x - 4 >= 16)
                for (int c = 1; c < 4; ++c) ASSERT_EQ(o[c], want[c]) << x << "," << y;
        }
}

TEST(SkinDetectionEffect, ShowMaskPaintsSkinOfTheSourcePurple) {
    SkinScene scene;
    GWSkinDetectionEffect effect;
    effect.parameterWithIdentifier("GWSkinDetectionEffect_ShowMask")->setValue(100);
    GWImagePtr work = scene.processed->copy();
    effect.processImage(work, work, nullptr, scene.preprocessor);
    const float* skin = work->data() + (16 * 32 + 4) * 4;
    EXPECT_FLOAT_EQ(skin[1], 0.5f);
    EXPECT_FLOAT_EQ(skin[2], 0.0f);
    EXPECT_FLOAT_EQ(skin[3], 0.5f);
    const float* sky = work->data() + (16 * 32 + 28) * 4;
    const float* sourceSky = scene.source->data() + (16 * 32 + 28) * 4;
    for (int c = 1; c < 4; ++c) EXPECT_EQ(sky[c], sourceSky[c]);
}

TEST(SkinDetectionEffect, DefaultsAreSkippedAndThresholdMapsInTwoPieces) {
    GWSkinGroup group;
    ASSERT_EQ(group.effects().size(), 1u);
    auto& effect = *group.effects()[0];
    EXPECT_FALSE(effect.hasChangedValues());
    SkinScene scene;
    for (const auto& [v, T] : std::vector<std::pair<float, float>>{{40, 0.32f}, {50, 0.4f}, {100, 1.0f}, {0, 0.0f}}) {
        effect.parameterWithIdentifier("GWSkinDetectionEffect_Threshold")->setValue(v);
        GWImagePtr work = scene.processed->copy();
        effect.processImage(work, work, nullptr, scene.preprocessor);
        EXPECT_NEAR(g_skinThreshold, T, 1e-6f) << v;
    }
}

}  // namespace

namespace {

// The 8 x 8 mean over bands of rows: on a photo taller than several bands, with skin and edges
// everywhere, it equals the sharp mask counted window by window, exactly (counts over 64).
TEST(SkinDetection, TheBandedWindowMeanEqualsTheSharpMaskCountedPerWindow) {
    const int w = 157, h = 203;
    // Skin-like texture with its right part turned blue: skin, sky and the edge between them.
    const auto photo = facefx::texturedImage(w, h, 0.25f, 5);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x) std::swap(photo->data()[size_t(y * w + x) * 4 + 1], photo->data()[size_t(y * w + x) * 4 + 3]);
    auto sharp = photo->copy();
    skin_detection(sharp->data(), w, h, nullptr, nullptr, 0.3f, 0.0f);
    auto smooth = photo->copy();
    skin_detection(smooth->data(), w, h, nullptr, nullptr, 0.3f, 1.0f);
    int skin = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int count = 0;
            for (int yy = std::max(0, y - 4); yy < std::min(h, y + 4); ++yy)
                for (int xx = std::max(0, x - 4); xx < std::min(w, x + 4); ++xx)
                    count += sharp->data()[size_t(yy * w + xx) * 4] == 0.0f;
            skin += sharp->data()[size_t(y * w + x) * 4] == 0.0f;
            ASSERT_EQ(1.0f - smooth->data()[size_t(y * w + x) * 4], float(count) / 64.0f) << x << "," << y;
        }
    EXPECT_GT(skin, w * h / 10);
    EXPECT_LT(skin, w * h * 9 / 10);
}

}  // namespace
