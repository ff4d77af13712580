#pragma once
// Highlights, shadows and local contrast through the tonal map.
#include "engine/GWEffect.h"

namespace gw {

class GWTonalMapEffect : public GWEffect {
    GW_ENGINE_CLASS(GWTonalMapEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor& preprocessor) override;
    // h = -v / 100, s = v / 100 (exactly 0 at 0); contrast k: 0 at 0, 1 at 50, 5 at 100.
    static float highlights(float value);
    static float shadows(float value);
    static float contrast(float value);
};

}  // namespace gw
