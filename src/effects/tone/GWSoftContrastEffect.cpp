/*
 * Converts the slider to a signed contrast amount and runs the smart-contrast kernel from input to
 * output, then copies the input's alpha across.
 */
#include "effects/tone/GWSoftContrastEffect.h"

#include "effects/effect_common.h"
#include "kernels/tone_operators.h"

namespace gw {

GWParameterArray GWSoftContrastEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                                 display name        min    max  default
        {"GWSoftContrastEffect_SmartContrast",        "SmartContrast",   -100,   100,     0},
        {"GWSoftContrastEffect_FaceProtect",          "FaceProtect",        0,   100,    50},
    });
}

float GWSoftContrastEffect::contrastAmount(float value) {
    // The test for 0 keeps float rounding from leaving a tiny contrast at the default; 100 gives
    // 1.4 and -100 gives -1.4.
    return value == 0.0f ? 0.0f : (value + 100.0f) * 0.014f - 1.4f;
}

void GWSoftContrastEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                        GWPreprocessor& preprocessor) {
    const float c = contrastAmount(parameterValueAtIndex(0));
    const int W = int(input->imageWidth()), H = int(input->imageHeight());
    RDFX_SmartContrast(input->data(), output->data(), W, H, c, effects::sizeScale(preprocessor));
    // With shared pixels there is no separate alpha to copy from.
    if (input->data() != output->data())
        effects::forEachPixel(*input, *output, [](const float* s, float* o) { o[0] = s[0]; });
}

}  // namespace gw
