#pragma once
// Smart contrast, with faces brought back toward the uncontrasted image.
#include "engine/GWEffect.h"

namespace gw {

class GWSoftContrastEffect : public GWEffect {
    GW_ENGINE_CLASS(GWSoftContrastEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // Contrast c = 0.014 v (exactly 0 at 0); also the mapping of the second smart contrast.
    static float contrastAmount(float value);
    // Face protection p = v / 100.
    static float faceProtect(float value) { return value * 0.01f; }
};

}  // namespace gw
