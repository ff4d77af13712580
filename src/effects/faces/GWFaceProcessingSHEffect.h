#pragma once
// Highlights, shadows and local contrast per face: a full-image tonal map mixed in through
// each face's mask in turn; a face's shadow lift shrinks with its measured skin lightness.
#include "engine/GWEffect.h"

namespace gw {

class GWFaceProcessingSHEffect : public GWEffect {
    GW_ENGINE_CLASS(GWFaceProcessingSHEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    // sigma for a face: square root of sh x (1 - min(1, maxV / 0.7)), never below 0.
    static float shadowAmount(float sh, const GWFace& face);
};

}  // namespace gw
