#pragma once
// A polarising-filter look: in the blue (sky) hue band, more saturation and a deeper value.
#include "engine/GWEffect.h"

namespace gw {

class GWPolarizeEffect : public GWEffect {
    GW_ENGINE_CLASS(GWPolarizeEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
