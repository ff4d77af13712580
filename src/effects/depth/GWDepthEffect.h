#pragma once
// Image radiance: a blurred, partly desaturated and brightness-scaled copy of the image laid
// over it with a hard-light blend. Runs only while Amount is away from 0.
#include "engine/GWEffect.h"

namespace gw {

class GWDepthEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDepthEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void parameterChanged(GWParameter& parameter, bool* notifyParent) override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // The glow of S laid over S into D (distinct buffers of w x h ARGB float pixels).
    static void glowOverlayPixelsSrc(const float* S, float* D, int w, int h, float scale, float amount,
                                     float smooth, float thresh, float warmth, float saturation);
};

}  // namespace gw
