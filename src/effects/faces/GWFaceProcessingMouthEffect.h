#pragma once
// Lips (structure, contrast, saturation) and teeth (whitening) through the merged lip and
// teeth masks of all faces.
#include "engine/GWEffect.h"

namespace gw {

class GWFaceProcessingMouthEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFaceProcessingMouthEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
