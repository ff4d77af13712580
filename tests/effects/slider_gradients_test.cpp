// The tracks of the colour sliders: saturation and vibrance sliders show the six-colour track,
// temperature runs blue to orange, tint green to magenta; every other slider keeps the two
// grays. The expected colours are the published values, not read back from the code.
#include "effects_test_support.h"

#include "effects/GWEffectClasses.h"
#include "effects/archive/GWWhiteBalanceEffect.h"
#include "platform/keyed_archive.h"

namespace fxtest {
namespace {

GWRGBColor rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

const GWGradientColors kColorTrack = {rgb(31, 31, 31),  rgb(58, 58, 58),  rgb(70, 56, 100),
                                      rgb(40, 112, 145), rgb(11, 137, 69), rgb(189, 46, 46)};
const GWGradientColors kGrayTrack = {rgb(27, 27, 27), rgb(75, 75, 75)};
const GWGradientColors kTemperatureTrack = {{0, 0, 1, 1}, {1, 0.5, 0, 1}};
const GWGradientColors kTintTrack = {{0, 1, 0, 1}, {1, 0, 1, 1}};

GWParameterPtr parameterOf(const char* effectClass, const char* identifier) {
    GWRegisterEffectClasses();
    auto effect = std::dynamic_pointer_cast<GWEffect>(ArchiveClassRegistry::shared().create(effectClass));
    return effect ? effect->parameterWithIdentifier(identifier) : nullptr;
}

TEST(SliderGradients, EachSliderKindShowsItsTrack) {
    struct Case {
        const char* effect;
        const char* identifier;
        const GWGradientColors* track;
    };
    const Case cases[] = {
        {"GWColorEffect", "GWColorEffect_Saturation", &kColorTrack},
        {"GWColorEffect", "GWColorEffect_SaturationBen", &kColorTrack},
        {"GWColorEffect", "GWColorEffect_SaturationAdapt", &kColorTrack},
        {"GWColorEffect", "GWColorEffect_Vibrance", &kColorTrack},
        {"GWSaturationEffect", "Saturation", &kColorTrack},
        {"GWVibranceEffect", "GWVibranceEffect_Vibrance", &kColorTrack},
        {"GWWhiteBalanceEffect", "GWWhiteBalanceEffect_Temperature", &kTemperatureTrack},
        {"GWWhiteBalanceEffect", "GWWhiteBalanceEffect_Tint", &kTintTrack},
        // sliders without a colour track keep the grays
        {"GWColorEffect", "GWColorEffect_ColorContrast", &kGrayTrack},
        {"GWColorEffect", "GWColorEffect_FaceProt", &kGrayTrack},
        {"GWColorContrastEffect", "GWColorContrastEffect_ColorContrast", &kGrayTrack},
        {"GWFoilageEnhanceEffect", "GWFoilageEnhanceEffect_amount", &kGrayTrack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        auto p = parameterOf(c.effect, c.identifier);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->gradientColors());
        const auto& colors = *p->gradientColors();
        ASSERT_EQ(colors.size(), c.track->size());
        for (size_t i = 0; i < colors.size(); ++i) {
            EXPECT_NEAR(colors[i].red, (*c.track)[i].red, 1e-12) << i;
            EXPECT_NEAR(colors[i].green, (*c.track)[i].green, 1e-12) << i;
            EXPECT_NEAR(colors[i].blue, (*c.track)[i].blue, 1e-12) << i;
            EXPECT_EQ(colors[i].alpha, 1.0) << i;
        }
    }
}

// The temperature track stays when the slider turns into kelvin for a RAW record; an effect
// read back from an archive keeps its own sliders (with their tracks) and takes the values.
TEST(SliderGradients, TracksSurviveKelvinModeAndTheArchive) {
    GWWhiteBalanceEffect effect;
    cam_data_t raw = neutralCamData();
    raw.default_temperature = 5200;
    effect.prepareForCamData(raw);
    auto temperature = effect.parameterWithIdentifier("GWWhiteBalanceEffect_Temperature");
    ASSERT_TRUE(temperature);
    EXPECT_EQ(temperature->minValue(), 2000);
    ASSERT_TRUE(temperature->gradientColors());
    EXPECT_EQ(*temperature->gradientColors(), kTemperatureTrack);

    GWRegisterEffectClasses();
    auto groups = GWLayer::makeGroups({"GWColorGroup"});
    ASSERT_EQ(groups.size(), 1u);
    setValue(groups[0], "GWColorEffect_Vibrance", 40);
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<GWGroup>(KeyedArchiver::archivedData(ArchiveItem(groups[0])));
    ASSERT_TRUE(back.ok());
    GWParameterPtr restored;
    for (auto& p : (*back)->parameters())
        if (p->identifier() == "GWColorEffect_Vibrance") restored = p;
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->value(), 40);
    ASSERT_TRUE(restored->gradientColors());
    EXPECT_EQ(restored->gradientColors()->size(), kColorTrack.size());
}

}  // namespace
}  // namespace fxtest
