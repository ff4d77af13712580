#pragma once
// Records the base ISO and the image's noise level in the preprocessor; pixels pass through.
#include "engine/GWEffect.h"

namespace gw {

class GWAutoDenoiseParamsEffect : public GWEffect {
    GW_ENGINE_CLASS(GWAutoDenoiseParamsEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    bool hasChangedValues() override { return true; }
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    float baseISO() { return parameterValueAtIndex(1); }
};

}  // namespace gw
