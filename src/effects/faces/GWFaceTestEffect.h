#pragma once
// Diagnostic overlay: the face masks in pink, the lips, eyes and eyebrows in yellow.
#include "engine/GWEffect.h"

namespace gw {

class GWFaceTestEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFaceTestEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
