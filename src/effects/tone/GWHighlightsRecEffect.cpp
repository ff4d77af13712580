/*
 * Sends R, G and B through an exposure curve and mixes the result in by the square of the pixel's
 * luma, so dark pixels barely change. Slider values up to 50 skip the curve and at most copy the
 * input.
 */
#include "effects/tone/GWHighlightsRecEffect.h"

#include "effects/effect_common.h"
#include "kernels/exposure.h"

namespace gw {

GWParameterArray GWHighlightsRecEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                                display name        min    max  default
        {"GWHighlightsRecEffect_HighlightsRec",      "HighlightsRec",      0,   100,     0},
    });
}

float GWHighlightsRecEffect::gain(float value) {
    const float t = value * 0.01f;
    // The first half returns the literal 1, which the equality test in processImage relies on;
    // value 75 gives 1.125.
    return t <= 0.5f ? 1.0f : 1.0f + 0.5f * (t - 0.5f);
}

void GWHighlightsRecEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                         GWPreprocessor&) {
    const float g = gain(parameterValueAtIndex(0));
    // Gain 1 is no change; the tabulated curve would only add its rounding.
    if (g == 1.0f) {
        effects::copyWhenDistinct(input, output);
        return;
    }
    const grfx::ExposureMapping exposure(g, 0.9f, 0.5f);
    effects::forEachPixel(*input, *output, [&exposure](const float* s, float* o) {
        const float Y = 0.299f * s[1] + 0.587f * s[2] + 0.114f * s[3];
        // Luma 0.5 takes a quarter of the change, luma 1 all of it.
        const float w = Y * Y;
        o[0] = s[0];
        for (int c = 1; c < 4; ++c) o[c] = s[c] + (exposure(s[c]) - s[c]) * w;
    });
}

}  // namespace gw
