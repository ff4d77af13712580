// The white balance group: slider and kelvin modes, the reading the layer controller uses,
// and the balance of a grey card on a decoded photo.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/archive/GWWhiteBalanceEffect.h"
#include "engine/GWLayer.h"
#include "effects_ii_support.h"
#include "kernels/RD_ColorTemperature.h"

using namespace effects_ii;

namespace {

cam_data_t rawRecord(float temperature, float green) {
    cam_data_t r = neutralCamData();
    r.default_temperature = temperature;
    r.default_green = green;
    r.pre_mul[0] = 2.0f;
    return r;
}

TEST(WhiteBalanceEffect, SliderMappingsHitTheirAnchors) {
    struct Case {
        float slider, kelvin, tint;
    };
    // t = (v + 100) / 200: kelvin 2000 + 9000 t below the middle, 6500 + 27000 (t - 0.5) above;
    // tint 2.5 - 3 t, then 1 - 1.6 (t - 0.5).
    for (const Case c : {Case{-100, 2000, 2.5f}, Case{-50, 4250, 1.75f}, Case{0, 6500, 1}, Case{50, 13250, 0.6f},
                         Case{100, 20000, 0.2f}}) {
        EXPECT_FLOAT_EQ(GWWhiteBalanceEffect::kelvinOfSlider(c.slider), c.kelvin) << c.slider;
        EXPECT_FLOAT_EQ(GWWhiteBalanceEffect::tintFactorOfSlider(c.slider), c.tint) << c.slider;
    }
}

// The group as archived layers hold it: the white-balance effect in place of the defaults.
class ArchivedWhiteBalanceGroup : public GWWhiteBalanceGroup {
public:
    GWEffectArray defaultEffects() override { return {std::make_shared<GWWhiteBalanceEffect>()}; }
    GWWhiteBalanceEffect& balance() { return dynamic_cast<GWWhiteBalanceEffect&>(*effects().front()); }
};

GWImagePtr balanceImage(ArchivedWhiteBalanceGroup& group, const GWImagePtr& image, const cam_data_t& record,
                        GWPreprocessor& pre) {
    pre.setImage(image, image, {double(image->imageWidth()), double(image->imageHeight())},
                 {{0, 0}, {double(image->imageWidth()), double(image->imageHeight())}}, record, {});
    auto out = image->copy();
    std::fill(out->data(), out->data() + size_t(image->imageWidth() * image->imageHeight()) * 4, -1.0f);
    group.balance().processImage(image, out, nullptr, pre);
    return out;
}

TEST(WhiteBalanceEffect, GreyCardUnderAKnownIlluminantBecomesNeutral) {
    // The filter scales by the black-body colour of the kelvin against the 5400 K white, and G
    // by the tint factor. A card lit so that exactly those gains undo the cast comes out grey:
    // slider -100 is 2000 K, tint slider 100 the factor 0.2.
    float r, g, b, r0, g0, b0;
    getBlackBodyColorR(&r, &g, &b, 2000);
    getBlackBodyColorR(&r0, &g0, &b0, 5400);
    const float grey = 0.1f;
    auto card = uniformImage(8, 6, {1, grey * r0 / r, grey * g0 / (0.2f * g), grey * b0 / b});
    ArchivedWhiteBalanceGroup group;
    setValues(group.balance(), {{"GWWhiteBalanceEffect_Temperature", -100}, {"GWWhiteBalanceEffect_Tint", 100}});
    GWPreprocessor pre;
    auto out = balanceImage(group, card, neutralCamData(), pre);
    for (int64_t i = 0; i < 8 * 6; ++i) {
        const float* p = out->data() + i * 4;
        EXPECT_NEAR(p[1], grey, 1e-6f);
        EXPECT_NEAR(p[2], grey, 1e-6f);
        EXPECT_NEAR(p[3], grey, 1e-6f);
    }
    // The balanced pixels are also kept for the RAW stages.
    auto kept = pre.cachedImageForKey(GWRawPreprocessedPixelsKey, false);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(samePixels(kept, out));

    // A disabled group renders with the defaults: 6500 K and factor 1 leave the card alone.
    group.setEnabled(false);
    EXPECT_TRUE(samePixels(balanceImage(group, card, neutralCamData(), pre), card));
}

TEST(WhiteBalanceEffect, CameraRecordSwitchesToKelvinAndLeavesPixels) {
    struct Case {
        float temperature, green, tintSlider;
    };
    // Tint slider from the green multiplier: 100 - 125 (g - 0.2) up to 1, -66.666664 (g - 1) above,
    // kept on the slider's -100..100 (green 4 would give -200, green 0.05 118.75).
    for (const Case c : {Case{5200, 0.6f, 50}, Case{3100, 1.0f, 0}, Case{7400, 1.3f, -20}, Case{5200, 4.0f, -100},
                         Case{6100, 0.05f, 100}}) {
        SCOPED_TRACE(c.green);
        ArchivedWhiteBalanceGroup group;
        GWWhiteBalanceEffect& e = group.balance();
        const cam_data_t record = rawRecord(c.temperature, c.green);
        e.prepareForCamData(record);
        const auto& t = *e.parameters()[0];
        EXPECT_EQ(t.minValue(), 2000);
        EXPECT_EQ(t.maxValue(), 20000);
        EXPECT_EQ(t.value(), c.temperature);
        EXPECT_EQ(t.defaultValue(), c.temperature);
        EXPECT_NEAR(e.parameters()[1]->value(), c.tintSlider, 1e-4f);
        EXPECT_NEAR(e.parameters()[1]->defaultValue(), c.tintSlider, 1e-4f);
        EXPECT_FALSE(e.bypassOnDefaultParametersForCamData(record));
        // What the layer controller reads.
        GWWhiteBalanceReading& reading = e;
        EXPECT_EQ(reading.realTemperature(), c.temperature);
        EXPECT_NEAR(reading.realTint(), c.tintSlider, 1e-4f);
        // RAW pixels are balanced by the decode, not here.
        auto image = noiseImage(7, 5);
        GWPreprocessor pre;
        EXPECT_TRUE(samePixels(balanceImage(group, image, record, pre), image));

        // Back on a decoded photo the sliders return to their neutral middle.
        e.prepareForCamData(neutralCamData());
        EXPECT_EQ(t.minValue(), -100);
        EXPECT_EQ(t.maxValue(), 100);
        EXPECT_EQ(t.value(), 0);
        EXPECT_EQ(e.parameters()[1]->defaultValue(), 0);
        EXPECT_TRUE(e.bypassOnDefaultParametersForCamData(neutralCamData()));
    }
}

TEST(WhiteBalanceEffect, KelvinReadingAndApplyingRoundTrip) {
    struct Case {
        float slider, kelvin;
    };
    // Slider to kelvin: 6500 + 45 v below 0, 6500 + 135 v above; applied back through the
    // kelvin parameter's default of 6500 it returns the slider.
    for (const Case c : {Case{-100, 2000}, Case{-40, 4700}, Case{0, 6500}, Case{20, 9200}, Case{100, 20000}}) {
        ArchivedWhiteBalanceGroup group;
        GWWhiteBalanceEffect& e = group.balance();
        e.parameters()[0]->setValue(c.slider);
        auto kelvin = e.getRealTemperatureParameter();
        EXPECT_FLOAT_EQ(kelvin->value(), c.kelvin);
        EXPECT_EQ(kelvin->minValue(), 2000);
        EXPECT_EQ(kelvin->defaultValue(), 6500);
        EXPECT_EQ(e.parameters()[0]->value(), c.slider);  // reading leaves the slider alone
        e.parameters()[0]->setValue(33);
        e.applyRealTemperatureParameter(*kelvin, false);
        EXPECT_NEAR(e.parameters()[0]->value(), c.slider, 1e-4f);
        // The group answers presets with the kelvin value in the temperature's place.
        EXPECT_FLOAT_EQ(group.presetParameterWithParameter(group.parameters()[0])->value(), c.kelvin);
    }
    // Tint by range: the source's 0.5 of the way from default to maximum lands halfway too.
    ArchivedWhiteBalanceGroup group;
    auto source = GWParameter::parameterWithName("Tint", 0, 10, 4, "x");
    source->setValue(7);
    group.balance().applyRealTintParameter(*source, false);
    EXPECT_FLOAT_EQ(group.balance().parameters()[1]->value(), 50);
    source->setValue(1);  // a quarter of the way from the minimum to the default
    group.balance().applyRealTintParameter(*source, true);
    EXPECT_FLOAT_EQ(group.balance().parameters()[1]->value(), -75);
}

// A layer read back with the white-balance group hands its thumbnail to the effect and to the
// effect's thumbnail twin: both filters have their tables before the first render.
TEST(WhiteBalanceEffect, LayerHandsItsThumbnailToTheEffectAndItsTwin) {
    auto layer = GWLayer::initWithGroups({std::make_shared<ArchivedWhiteBalanceGroup>()});
    auto& balance = dynamic_cast<GWWhiteBalanceEffect&>(*layer->groups().front()->effects().front());
    auto& twin = dynamic_cast<GWWhiteBalanceEffect&>(*layer->thumbnailGroups().front()->effects().front());
    ASSERT_NE(&balance, &twin);
    EXPECT_FALSE(balance.histogramScaleCalculated());
    EXPECT_FALSE(twin.histogramScaleCalculated());
    auto thumbnail = noiseImage(16, 12);
    layer->setThumbnail(thumbnail, thumbnail, {160, 120}, {});
    EXPECT_TRUE(balance.histogramScaleCalculated());
    EXPECT_TRUE(twin.histogramScaleCalculated());
}

}  // namespace
