/*
 * Declares six sliders and copies the input to the output unless they are already the same image;
 * no slider value reaches the pixels. Four of the sliders also get a colour gradient.
 */
#include "effects/color/GWColorEffect.h"

#include "effects/effect_common.h"
#include "effects/effect_pixels.h"
#include "platform/localization.h"

namespace gw {

GWParameterArray GWColorEffect::defaultParameters() {
    // Only the display name goes through localizedString; the identifier is passed unchanged, so
    // it doesn't vary with the language.
    auto p = [](const char* key, float lo, float hi, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), lo, hi, def, id);
    };
    // The saturation and vibrance sliders show the colour track.
    auto c = [&p](const char* key, float lo, float hi, float def, const char* id) {
        auto parameter = p(key, lo, hi, def, id);
        parameter->setGradientColors(effects::colorSliderGradient());
        return parameter;
    };
    return {
        //  display name         min   max  default  identifier
        c("Saturation",         -100, 100,  0, "GWColorEffect_Saturation"),
        c("SaturationBen",      -100, 100,  0, "GWColorEffect_SaturationBen"),
        c("SaturationAdapt",    -100, 100,  0, "GWColorEffect_SaturationAdapt"),
        c("Vibrance",           -100, 100,  0, "GWColorEffect_Vibrance"),
        p("Color Contrast",        0, 100,  0, "GWColorEffect_ColorContrast"),
        p("FaceProt",              0, 100,  0, "GWColorEffect_FaceProt"),
    };
}

void GWColorEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                 GWPreprocessor&) {
    // Indices 0 to 5 cover the six entries above, with no separator among them; the values are
    // read and dropped.
    for (size_t i = 0; i < 6; ++i) (void)parameterValueAtIndex(i);
    effects::copyWhenDistinct(input, output);
}

}  // namespace gw
