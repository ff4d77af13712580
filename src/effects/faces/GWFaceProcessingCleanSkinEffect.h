#pragma once
// Skin smoothing inside the face-skin masks: twice guided-filtered luma and chroma plus half
// of the fine detail the first pass removed.
#include "engine/GWEffect.h"

namespace gw {

class GWFaceProcessingCleanSkinEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFaceProcessingCleanSkinEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
