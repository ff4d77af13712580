#pragma once
// Automatic exposure: a smart-tone amount decided from the largest amount the image
// tolerates and two estimates on a small copy of the thumbnail.
#include "engine/GWEffect.h"

namespace gw {

class GWAutoExposureCorrectEffect : public GWEffect {
    GW_ENGINE_CLASS(GWAutoExposureCorrectEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
