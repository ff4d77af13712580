/*
 * Converts the highlights, shadows and contrast sliders to kernel arguments and runs the tonal-map
 * kernel in place on the output, after copying the input there when the two are distinct. The two
 * signed sliders map 0 to exactly 0, without float residue.
 */
#include "effects/tone/GWTonalMapEffect.h"

#include "effects/effect_common.h"
#include "kernels/tone_operators.h"

namespace gw {

using effects::separator;

GWParameterArray GWTonalMapEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                           display name     min    max  default
        separator(""),
        {"GWTonalMapEffect_Highlights",         "Highlights",   -100,   100,     0},
        {"GWTonalMapEffect_Shadows",            "Shadows",      -100,   100,     0},
        {"GWTonalMapEffect_Contrast",           "Contrast",        0,   100,    50},
    });
}

// The sign is turned round: slider 100 gives -1 and -100 gives 1, whereas shadows keeps the
// slider's sign.
float GWTonalMapEffect::highlights(float value) { return value == 0.0f ? 0.0f : 1.0f - (value + 100.0f) * 0.01f; }
float GWTonalMapEffect::shadows(float value) { return value == 0.0f ? 0.0f : (value + 100.0f) * 0.01f - 1.0f; }
float GWTonalMapEffect::contrast(float value) {
    // Slider 25, 50, 100 gives 0.5, 1, 5; the upper half rises four times as steeply.
    const float t = value * 0.01f;
    return t <= 0.5f ? 2.0f * t : 1.0f + 8.0f * (t - 0.5f);
}

int64_t GWTonalMapEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    return int64_t(effects::pixelCount(*image));
}

void GWTonalMapEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                    GWPreprocessor& preprocessor) {
    // Index 0 is the separator, so the sliders start at 1.
    const float h = highlights(parameterValueAtIndex(1));
    const float s = shadows(parameterValueAtIndex(2));
    const float k = contrast(parameterValueAtIndex(3));
    const int W = int(input->imageWidth()), H = int(input->imageHeight());
    // The kernel works in place; a separate output first takes the input's alpha.
    effects::copyWhenDistinct(input, output);
    RDFX_TonalMap(output->data(), output->data(), W, H, h, s, k, effects::cropScale(preprocessor));
}

}  // namespace gw
