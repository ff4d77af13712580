#pragma once
// Eyebrows (contrast, structure) and eyes (exposure, contrast, structure, dark circles)
// through the landmark masks of all faces, merged into shared planes.
#include "engine/GWEffect.h"

namespace gw {

class GWFaceProcessingEyesEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFaceProcessingEyesEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
