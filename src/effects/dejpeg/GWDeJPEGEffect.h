#pragma once
// Carries the parameters of JPEG-artefact removal; the image passes through.
#include "engine/GWEffect.h"

namespace gw {

class GWDeJPEGEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDeJPEGEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor& preprocessor) override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
