#pragma once
// Linear contrast about 0.5, every channel clamped; keeps a copy of its result for the
// white balance effect.
#include "engine/GWEffect.h"

namespace gw {

class GWContrastEffect : public GWEffect {
    GW_ENGINE_CLASS(GWContrastEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // Factor k: 0.6 at -100, 1 at 0, 1.6 at 100.
    static float factor(float value);
};

}  // namespace gw
