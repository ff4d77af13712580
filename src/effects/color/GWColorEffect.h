#pragma once
// The six colour values that presets set; the pixels pass through unchanged.
#include "engine/GWEffect.h"

namespace gw {

class GWColorEffect : public GWEffect {
    GW_ENGINE_CLASS(GWColorEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
