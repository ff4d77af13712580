#pragma once
// Automatic white balance: estimates the scene's colour temperature, corrects it and mixes
// the correction half and half with the uncorrected image. RAW decodes start again from the
// decoder's unadjusted pixels and repeat its finishing steps on the corrected ones.
#include "engine/GWEffect.h"

namespace gw {

class GWColorTemperatureEffect : public GWEffect {
    GW_ENGINE_CLASS(GWColorTemperatureEffect, GWEffect)
public:
    // No parameters; runs on every render of an enabled group.
    GWParameterArray defaultParameters() override { return {}; }
    bool hasChangedValues() override { return true; }
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
