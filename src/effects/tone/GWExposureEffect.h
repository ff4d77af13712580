#pragma once
// Exposure gain on R, G and B through the exposure curve.
#include "engine/GWEffect.h"

namespace gw {

class GWExposureEffect : public GWEffect {
    GW_ENGINE_CLASS(GWExposureEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // The clipping preview the layer controller shows while the slider moves.
    int alternateEffect() const override { return 2; }
    // Gain g: 0.65 at -100, 1 at 0, 1.5 at 100.
    static float gain(float value);
};

}  // namespace gw
