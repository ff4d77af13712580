#pragma once
// Exposure change weighted by the squared luma: acts on bright areas.
#include "engine/GWEffect.h"

namespace gw {

class GWHighlightsRecEffect : public GWEffect {
    GW_ENGINE_CLASS(GWHighlightsRecEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // Gain g: 1 up to 50, 1.25 at 100.
    static float gain(float value);
};

}  // namespace gw
