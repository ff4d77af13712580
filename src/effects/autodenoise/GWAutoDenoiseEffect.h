#pragma once
// Keeps a copy of the work image as it arrives for the later detail-transfer filter; the
// denoise amounts are parameters that presets and archived layers carry.
#include "engine/GWEffect.h"

namespace gw {

class GWAutoDenoiseEffect : public GWEffect {
    GW_ENGINE_CLASS(GWAutoDenoiseEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    bool hasChangedValues() override { return true; }
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor& preprocessor) override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;

    float amountCoarse();
    float amountFine();
    float amountSA();
    float strengthSA();
    float startNoiseLevel();
    float deltaNoiseLevel();
};

}  // namespace gw
