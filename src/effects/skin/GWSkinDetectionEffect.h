#pragma once
// Finds skin-coloured areas of the untouched source and mixes them back towards the source
// by their coverage, undoing on skin what earlier groups changed; or shows the mask.
#include "engine/GWEffect.h"

namespace gw {

// The threshold of the last run; nothing reads it.
extern float g_skinThreshold;

class GWSkinDetectionEffect : public GWEffect {
    GW_ENGINE_CLASS(GWSkinDetectionEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
