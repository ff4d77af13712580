#pragma once
// Shine removal: skin brighter than a threshold taken from the photo's brightest area is
// pulled down to that threshold and its colour towards the surrounding skin.
#include "engine/GWEffect.h"

namespace gw {

class GWFaceProcessingShineEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFaceProcessingShineEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // The brightest luma of a radius-5 median of an at most 512 x 512 nearest-neighbour
    // sample of the image; the unfiltered samples when the sample is under 11 x 11 pixels.
    // Empty for an image without pixels.
    static std::optional<float> referenceLuma(const GWImage& image);
};

}  // namespace gw
