/*
 * Turns the slider into a gain, builds one exposure curve from it, and sends R, G and B of every
 * pixel through that curve while alpha is copied.
 */
#include "effects/tone/GWExposureEffect.h"

#include "effects/effect_common.h"
#include "kernels/exposure.h"

namespace gw {

GWParameterArray GWExposureEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                       display name     min    max  default
        {"GWExposureEffect_Exposure",       "Exposure",     -100,   100,     0},
    });
}

float GWExposureEffect::gain(float value) {
    // t goes from 0 to 1 with 0.5 at the default; value -50 gives t = 0.25 and gain 0.825, value
    // 50 gives 1.25.
    const float t = (value + 100.0f) * 0.005f;
    return t <= 0.5f ? 0.65f + 0.7f * t : t + 0.5f;
}

void GWExposureEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                    GWPreprocessor&) {
    const float g = gain(parameterValueAtIndex(0));
    const grfx::ExposureMapping exposure(g, 0.9f, 0.5f);
    effects::forEachPixel(*input, *output, [&exposure](const float* s, float* o) {
        o[0] = s[0];
        for (int c = 1; c < 4; ++c) o[c] = exposure(s[c]);
    });
}

}  // namespace gw
