#pragma once
// Edge-aware brightening of dark areas (or, mirrored, darkening of bright areas) by a
// gain that follows a guided-filter base of the brightest channel.
#include "engine/GWEffect.h"

namespace gw {

class GWSmartToneEffect : public GWEffect {
    GW_ENGINE_CLASS(GWSmartToneEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // Amount a: -0.85 at -100, exactly 0 at 0, 1 at 100.
    static float amount(float value);
};

}  // namespace gw
