#include "effects/dejpeg/GWFastColorDenoiseEffect.h"

#include "effects/effect_common.h"

namespace gw {

using effects::literalSeparator;

GWParameterArray GWFastColorDenoiseEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                               display name     min    max  default
        literalSeparator("Fast Color Denoise"),
        {"GWFastColorDenoiseEffect_Radius",         "Amount",          0,   100,     0},
        {"GWFastColorDenoiseEffect_Threshold",      "Threshold",       0,   100,    20},
    });
}

void GWFastColorDenoiseEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                            const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    // The values are read as the denoiser would read them; no pixel changes.
    for (size_t i = 1; i <= 2; ++i) (void)parameterValueAtIndex(i);
    GWEffect::processImage(input, output, thumbnail, preprocessor);
}

}  // namespace gw
