#pragma once
// Smart contrast scaled by an estimate of how much positive contrast the image takes.
#include "engine/GWEffect.h"

namespace gw {

class GWSoftContrast1Effect : public GWEffect {
    GW_ENGINE_CLASS(GWSoftContrast1Effect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
