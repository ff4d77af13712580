#pragma once
// Foliage: in the yellow-green to green hue band, shifts the hue and strengthens the
// colour, in linear light. Runs only while Amount is away from 0.
#include "engine/GWEffect.h"

namespace gw {

class GWFoilageEnhanceEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFoilageEnhanceEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void parameterChanged(GWParameter& parameter, bool* notifyParent) override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
