// The groups and effects only archived layers name: their processing on small synthetic
// images, and a layer naming all of them through the archive and a render.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/GWEnhancementGroupsArchive.h"
#include "effects/GWEnhancementGroupsI.h"
#include "effects/archive/GWAreaEffects.h"
#include "effects/archive/GWBasicTuneGroup.h"
#include "effects/archive/GWColorExtraEffects.h"
#include "effects/archive/GWWhiteBalanceEffect.h"
#include "effects_ii_support.h"
#include "engine/GWLayer.h"
#include "platform/keyed_archive.h"

using namespace effects_ii;

namespace {

GWImagePtr grey(int64_t w, int64_t h, float v) { return uniformImage(w, h, {1, v, v, v}); }

// ---- colour effects

TEST(ArchiveColorEffects, SaturationMovesEveryChannelFromLuma) {
    auto image = makeImage(3, 1, [](int64_t x, int64_t) {
        return x == 0 ? ARGB{1, 0.8f, 0.4f, 0.2f} : x == 1 ? ARGB{0.5f, 0.1f, 0.9f, 0.3f} : ARGB{1, 0.5f, 0.5f, 0.5f};
    });
    struct Case {
        float slider, k;
    };
    // k = 0 at -100, 1 at 0, 2 at 100; alpha (0.5 on the middle pixel) passes through untouched.
    for (const Case c : {Case{-100, 0}, Case{-50, 0.5f}, Case{100, 2}}) {
        auto out = runWith<GWSaturationEffect>(image, {{"Saturation", c.slider}});
        for (int64_t x = 0; x < 3; ++x) {
            const float* in = pixel(image, x, 0);
            const float y = luma(in);
            EXPECT_EQ(pixel(out, x, 0)[0], in[0]) << c.slider << " " << x;
            for (int ch = 1; ch < 4; ++ch)
                EXPECT_NEAR(pixel(out, x, 0)[ch], std::clamp(y + (in[ch] - y) * c.k, 0.0f, 1.0f), 1e-6f)
                    << c.slider << " " << x << " " << ch;
        }
    }
}

TEST(ArchiveColorEffects, VibranceHandCases) {
    struct Case {
        float slider;
        ARGB in, out;
    };
    const Case cases[] = {
        // Red (hue 0) is spared: wH = 0, so at -100 (a = 0) S2 = 0 and S3 = S^2 = 0.25 at L 0.5.
        {-100, {1, 0.75f, 0.25f, 0.25f}, {1, 0.625f, 0.375f, 0.375f}},
        // Blue at +100 (a = 0.75): S 0.5, L 0.5, wH 1, q 0.75: S2 = 2.375, S3 = clamp(1.4375) = 1.
        {100, {0.7f, 0.25f, 0.25f, 0.75f}, {0.7f, 0, 0, 1}},
        // Grey has no saturation and stays.
        {100, {1, 0.4f, 0.4f, 0.4f}, {1, 0.4f, 0.4f, 0.4f}},
    };
    for (const auto& c : cases) {
        auto out = runWith<GWVibranceEffect>(uniformImage(2, 2, c.in), {{"GWVibranceEffect_Vibrance", c.slider}});
        const float* p = pixel(out, 1, 1);
        EXPECT_NEAR(p[0], c.out.a, 1e-6f);
        EXPECT_NEAR(p[1], c.out.r, 1e-5f);
        EXPECT_NEAR(p[2], c.out.g, 1e-5f);
        EXPECT_NEAR(p[3], c.out.b, 1e-5f);
    }
}

TEST(ArchiveColorEffects, ColorContrastKeepsHueAndValue) {
    auto image = makeImage(4, 1, [](int64_t x, int64_t) {
        const ARGB px[] = {{1, 0.6f, 0.4f, 0.4f}, {1, 0.2f, 0.5f, 0.3f}, {1, 0.9f, 0.7f, 0.1f}, {1, 0.3f, 0.3f, 0.3f}};
        return px[x];
    });
    auto out = runWith<GWColorContrastEffect>(image, {{"GWColorContrastEffect_ColorContrast", 100}});
    for (int64_t x = 0; x < 4; ++x) {
        const float* in = pixel(image, x, 0);
        const float* o = pixel(out, x, 0);
        const float vi = std::max({in[1], in[2], in[3]}), mi = std::min({in[1], in[2], in[3]});
        const float vo = std::max({o[1], o[2], o[3]}), mo = std::min({o[1], o[2], o[3]});
        EXPECT_NEAR(vo, vi, 1e-6f) << x;  // value kept
        if (vi == mi) {
            EXPECT_NEAR(mo, vo, 1e-6f);  // grey stays grey
            continue;
        }
        // Hue kept: the middle channel sits at the same fraction between minimum and maximum.
        const int mid = 6 - (std::max_element(in + 1, in + 4) - in) - (std::min_element(in + 1, in + 4) - in);
        EXPECT_NEAR((o[mid] - mo) / (vo - mo), (in[mid] - mi) / (vi - mi), 1e-4f) << x;
        EXPECT_GT((vo - mo) / vo, (vi - mi) / vi) << x;  // contrast 100 raises the saturation
    }
}

// ---- basic tune

TEST(BasicTuneEffects, AdaptiveBrightnessOnFlatGrey) {
    struct Case {
        float slider, in, out;
    };
    // Flat 0.25 at +100: q = 0.35, f = 0.25^(0.65 (0.25 - 1)) = 2^0.975 = 1.965630, out 0.491408.
    // At -100 the image is mirrored first: 0.75 becomes 1 - 0.491408. At 0 only clamping is left.
    for (const Case c : {Case{100, 0.25f, 0.491408f}, Case{-100, 0.75f, 0.508592f}, Case{0, 0.25f, 0.25f}}) {
        auto out = runWith<GWDynBrightnessEffect>(grey(40, 30, c.in), {{"GWDynBrightnessEffect_DynBrightness", c.slider},
                                                                      {"GWDynBrightnessEffect_DynBrightnessContrast", 80}});
        for (int ch = 1; ch < 4; ++ch) EXPECT_NEAR(pixel(out, 20, 15)[ch], c.out, 2e-4f) << c.slider;
    }
    auto wide = noiseImage(30, 20, -0.2f, 1.2f);
    auto out = runWith<GWDynBrightnessEffect>(wide, {{"GWDynBrightnessEffect_DynBrightnessSoftness", 10}});
    for (int64_t y = 0; y < 20; ++y)
        for (int64_t x = 0; x < 30; ++x)
            for (int ch = 1; ch < 4; ++ch)
                ASSERT_NEAR(pixel(out, x, y)[ch], std::clamp(pixel(wide, x, y)[ch], 0.0f, 1.0f), 1e-6f);
}

TEST(BasicTuneEffects, ShadowsLiftOnlyTheDarkHalf) {
    // Left half 0.2, right half 0.8: mean 0.5, mask 0.8 on the left and 0.5 on the right, far
    // from the blurred edge. Shadows 100: a = 0.75, p = 2.8125, pw = 0.5 + 0.3 p = 1.34375,
    // X1 = 2 X (1 - pw) + (2 pw - 1) sqrt X, u = 1 + 2 x 0.3 x 0.45, X2 = m + (X1 - m) u.
    auto image = makeImage(100, 20, [](int64_t x, int64_t) { return x < 50 ? ARGB{0.6f, 0.2f, 0.2f, 0.2f} : ARGB{0.6f, 0.8f, 0.8f, 0.8f}; });
    auto out = runWith<GWShadowsEffect>(image, {{"GWShadowsEffect_shadows", 100}});
    const double pw = 1.34375, x = 0.2, m = 0.8, u = 1.27;
    const double x1 = 2 * x * (1 - pw) + (2 * pw - 1) * std::sqrt(x);
    const double x2 = m + (x1 - m) * u;
    const double lifted = x * (x2 + 0.001) / (x + 0.001);
    EXPECT_NEAR(pixel(out, 5, 10)[1], lifted, 1e-4);
    EXPECT_NEAR(pixel(out, 95, 10)[1], 0.8, 1e-5);  // mask 0.5: nothing changes
    EXPECT_EQ(pixel(out, 95, 10)[0], 1.0f);          // alpha becomes 1
    // A flat image has the mask 0.5 everywhere and stays, whichever way the slider goes.
    for (float v : {-100.0f, 60.0f}) {
        auto flat = runWith<GWShadowsEffect>(grey(30, 20, 0.35f), {{"GWShadowsEffect_shadows", v}});
        EXPECT_NEAR(pixel(flat, 10, 10)[2], 0.35f, 1e-6f) << v;
    }
}

TEST(BasicTuneEffects, BandsOnAFlatImage) {
    // A flat image gives Ln = 1: the highlights mask is 1 and the colour normalised to 1. With
    // the slider below 0 the curve keeps 1 and maps back to the image's luma; above 0,
    // st = -0.35 w, k = 0.7 w and X2 = 1 + (2^(1 + k) - 2) k replaces the colour by w.
    struct Case {
        float slider, out;
    };
    const double k = 0.14;
    const float at20 = float(0.5 + ((1 + (std::pow(2.0, 1 + k) - 2) * k) - 0.5) * 0.2);
    for (const Case c : {Case{-100, 0.5f}, Case{-30, 0.5f}, Case{20, at20}, Case{100, 1.0f}}) {
        auto out = runWith<GWHighlightsEffect>(grey(50, 20, 0.5f), {{"GWHighlightsEffect_highlights", c.slider}});
        EXPECT_NEAR(pixel(out, 25, 10)[1], c.out, 1e-5f) << c.slider;
        EXPECT_NEAR(pixel(out, 25, 10)[3], c.out, 1e-5f) << c.slider;
    }
}

TEST(BasicTuneEffects, HighlightsDownDarkensTheUpperTonesOfARamp) {
    auto ramp = makeImage(200, 10, [](int64_t x, int64_t) {
        const float v = float(x) / 199.0f;
        return ARGB{1, v, v, v};
    });
    auto out = runWith<GWHighlightsEffect>(ramp, {{"GWHighlightsEffect_highlights", -100}});
    // Below Ln 0.195 the mask is negative, k = 0: the shadows end stays.
    EXPECT_NEAR(pixel(out, 10, 5)[1], pixel(ramp, 10, 5)[1], 1e-5f);
    EXPECT_LT(pixel(out, 160, 5)[1], pixel(ramp, 160, 5)[1] - 0.05f);
    auto mid = runWith<GWMidtonesEffect>(ramp, {{"GWMidtonesEffect_midtones", -100}});
    EXPECT_LT(pixel(mid, 120, 5)[1], pixel(ramp, 120, 5)[1] - 0.02f);
}

// ---- area smoothing

// Left: a flat area of 60 x 60 pixels; right: a steep ramp, no two neighbours across a column alike.
GWImagePtr flatAndRamp() {
    return makeImage(120, 60, [](int64_t x, int64_t) {
        const float v = x < 60 ? 0.5f : float(x - 60) / 60.0f;
        return ARGB{1, v, v, v};
    });
}

TEST(AreaSmoothing, FlatAreaMaskedAndDetailLeftAlone) {
    struct Case {
        std::function<GWEffectPtr()> make;
        std::string prefix;
    };
    for (const Case& c : {Case{[] { return std::make_shared<GWBokehAreaEffect>(); }, "GWBokehAreaEffect_"},
                          Case{[] { return std::make_shared<GWSmoothAreaEffect>(); }, "GWSmoothAreaEffect_"}}) {
        SCOPED_TRACE(c.prefix);
        auto image = flatAndRamp();
        GWPreprocessor pre;
        configure(pre, image);
        // Area 0: a copy.
        auto e = c.make();
        setValues(*e, {{c.prefix + "Strength", 50}});
        EXPECT_TRUE(samePixels(runSeparate(*e, image, pre), image));
        setValues(*e, {{c.prefix + "Amount", 100}});
        auto out = runSeparate(*e, image, pre);
        // Inside the flat area, beyond the filter's reach of the ramp.
        EXPECT_EQ(pixel(out, 10, 30)[0], 1.0f);
        EXPECT_NEAR(pixel(out, 10, 30)[1], 0.5f, 1e-5f);
        EXPECT_EQ(pixel(out, 110, 30)[0], 0.0f);  // the ramp is no area: left exactly as it was
        for (int ch = 1; ch < 4; ++ch) EXPECT_EQ(pixel(out, 110, 30)[ch], pixel(image, 110, 30)[ch]);
    }
    // ShowMask paints the feathered mask in grey.
    auto image = flatAndRamp();
    auto shown = runWith<GWBokehAreaEffect>(image, {{"GWBokehAreaEffect_Amount", 100}, {"GWBokehAreaEffect_ShowMask", 50}});
    EXPECT_NEAR(pixel(shown, 10, 30)[2], 1.0f, 1e-6f);
    EXPECT_NEAR(pixel(shown, 110, 30)[2], 0.0f, 1e-6f);
}

TEST(SoftContrastNew, HighPassAndNeutralCases) {
    // +1: e = 0.014, blur radius 1; a flat image has no detail and becomes mid grey.
    auto flat = runWith<GWSoftContrastNewEffect>(grey(20, 10, 0.8f), {{"GWSoftContrastNewEffect_SoftContrast", 1}});
    EXPECT_NEAR(pixel(flat, 10, 5)[1], 0.5f, 1e-6f);
    // A single bright pixel on black, radius 1 (3 x 3 box): 1 - 1/9 + 0.5 at the pixel.
    auto dot = makeImage(9, 9, [](int64_t x, int64_t y) { return x == 4 && y == 4 ? ARGB{1, 1, 1, 1} : ARGB{1, 0, 0, 0}; });
    auto high = runWith<GWSoftContrastNewEffect>(dot, {{"GWSoftContrastNewEffect_SoftContrast", 1}});
    EXPECT_NEAR(pixel(high, 4, 4)[2], 1.0f - 1.0f / 9.0f + 0.5f, 1e-5f);
    // e = 0 (slider 0 when run anyway): grey only goes through luma and chroma and back.
    GWSoftContrastNewEffect e;
    GWPreprocessor pre;
    auto noise = makeImage(16, 12, [](int64_t x, int64_t y) {
        const float v = float((x * 7 + y * 13) % 17) / 16.0f;
        return ARGB{1, v, v, v};
    });
    configure(pre, noise);
    auto same = runInPlace(e, noise, pre);
    EXPECT_LT(maxAbsDifference(same, noise), 1e-6f);
}

// ---- an archived layer naming every class

// Groups as archives hold them: effect lists other than the defaults.
class HeldWhiteBalance : public GWWhiteBalanceGroup {
public:
    GWEffectArray defaultEffects() override { return {std::make_shared<GWWhiteBalanceEffect>()}; }
};
class HeldLooseEffects : public GWSmoothAreaGroup {
public:
    GWEffectArray defaultEffects() override {
        return {std::make_shared<GWSoftContrastNewEffect>(), std::make_shared<GWSmoothAreaEffect>(),
                std::make_shared<GWSaturationEffect>(), std::make_shared<GWVibranceEffect>(),
                std::make_shared<GWAutoHistCorrectEffect>()};
    }
};

std::vector<std::string> effectNames(const GWLayer& layer) {
    std::vector<std::string> names;
    for (auto& g : layer.groups()) {
        names.push_back(g->className());
        for (auto& e : g->effects()) names.push_back(e->className());
    }
    return names;
}

TEST(ArchivedLayer, NamingEveryClassRoundTripsAndRenders) {
    GWRegisterEnhancementGroupsI();
    GWRegisterEnhancementGroupsArchive();
    auto groups = GWLayer::makeGroups({"GWBasicTuneGroup", "GWBokehAreaGroup", "GWSharpenGroup"});
    groups.insert(groups.begin(), std::make_shared<HeldWhiteBalance>());
    groups.push_back(std::make_shared<HeldLooseEffects>());
    auto layer = GWLayer::initWithGroups(groups);
    const GWParametersValues values = {
        {"GWWhiteBalanceEffect_Temperature", 30}, {"GWDynBrightnessEffect_DynBrightness", 40},
        {"GWHighlightsEffect_highlights", -30},   {"GWMidtonesEffect_midtones", 20},
        {"GWShadowsEffect_shadows", 50},          {"GWColorContrastEffect_ColorContrast", 40},
        {"GWBokehAreaEffect_Amount", 50},         {"GWSharpenEffect_Amount", 30},
        {"GWSoftContrastNewEffect_SoftContrast", -40}, {"GWSmoothAreaEffect_Amount", 30},
        {"Saturation", 20},                       {"GWVibranceEffect_Vibrance", 30},
        {"GWAutoHistCorrectEffect_Amount", 50},
    };
    layer->updateParametersWithParametersValues(values);
    const ValueData data = KeyedArchiver::archivedData(ArchiveItem(layer));
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWLayer>(data);
    ASSERT_TRUE(back) << back.error().description;
    GWLayerPtr copy = *back;
    EXPECT_EQ(effectNames(*copy), effectNames(*layer));
    const auto kept = copy->parametersValuesDic();
    for (const auto& [id, v] : values) {
        if (id == "GWWhiteBalanceEffect_Temperature") continue;  // not in the flat list
        ASSERT_TRUE(kept.count(id)) << id;
        EXPECT_EQ(kept.at(id), v) << id;
    }

    auto image = makeImage(96, 64, [](int64_t x, int64_t y) {
        const float v = 0.15f + 0.5f * float(x) / 95.0f + 0.1f * float((x / 8 + y / 8) % 2);
        return ARGB{1, v * 1.05f, v, v * 0.9f};
    });
    copy->setCanRecieveNotification(false);
    copy->prepareForCamData(image->camData());
    const Size size{96, 64};
    copy->configureWithSize(size);
    copy->setCachePolicy(2);
    copy->setInputImage(image, image, size, Rect{{0, 0}, size}, nullptr, {});
    copy->setThumbnail(image->copy(), image, size, {});
    copy->prepareForProcess();
    GWImagePtr out;
    ASSERT_TRUE(copy->getOutputImage(&out, nullptr));
    ASSERT_NE(out, nullptr);
    double change = 0;
    for (int64_t i = 0; i < 96 * 64 * 4; ++i) {
        ASSERT_TRUE(std::isfinite(out->data()[i])) << i;
        change += std::fabs(out->data()[i] - image->data()[i]);
    }
    EXPECT_GT(change, 1.0);
}

}  // namespace
