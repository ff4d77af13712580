#pragma once
// Carries the parameters of fast colour-noise removal; the image passes through.
#include "engine/GWEffect.h"

namespace gw {

class GWFastColorDenoiseEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFastColorDenoiseEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
