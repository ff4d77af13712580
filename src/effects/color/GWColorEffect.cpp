#include "effects/color/GWColorEffect.h"

#include "effects/effect_pixels.h"
#include "platform/localization.h"

namespace gw {

GWParameterArray GWColorEffect::defaultParameters() {
    auto p = [](const char* key, float lo, float hi, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), lo, hi, def, id);
    };
    return {
        //  display name         min   max  default  identifier
        p("Saturation",         -100, 100,  0, "GWColorEffect_Saturation"),
        p("SaturationBen",      -100, 100,  0, "GWColorEffect_SaturationBen"),
        p("SaturationAdapt",    -100, 100,  0, "GWColorEffect_SaturationAdapt"),
        p("Vibrance",           -100, 100,  0, "GWColorEffect_Vibrance"),
        p("Color Contrast",        0, 100,  0, "GWColorEffect_ColorContrast"),
        p("FaceProt",              0, 100,  0, "GWColorEffect_FaceProt"),
    };
}

void GWColorEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                 GWPreprocessor&) {
    for (size_t i = 0; i < 6; ++i) (void)parameterValueAtIndex(i);
    effects::copyWhenDistinct(input, output);
}

}  // namespace gw
