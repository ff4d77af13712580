#pragma once
// Automatic levels: measures the darkest and brightest values on a small median-filtered
// 8-bit copy of the thumbnail and stretches the image's luma to the full range, keeping
// its chroma.
#include "engine/GWEffect.h"

namespace gw {

class GWAutoCorrectEffect : public GWEffect {
    GW_ENGINE_CLASS(GWAutoCorrectEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;

    float amountLuma() { return parameterValueAtIndex(0) * 0.01f; }
    // Colour stretching is kept at 0: the Color value is stored and archived only.
    float amountColor() { return 0.0f; }

    // The extremes measured on the analysis copy, each channel in 0..1.
    struct Extremes {
        float minR, maxR, minG, maxG, minB, maxB, minL, maxL;
    };
    static Extremes measureExtremes(const float* argb, int width, int height);
};

}  // namespace gw
