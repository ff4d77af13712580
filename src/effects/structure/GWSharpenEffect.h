#pragma once
// Micro sharpness: halo-controlled sharpening under an edge mask. While Masking is being
// adjusted it keeps the unsharpened input for display.
#include "engine/GWEffect.h"

namespace gw {

class GWSharpenEffect : public GWEffect {
    GW_ENGINE_CLASS(GWSharpenEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void parameterChanged(GWParameter& parameter, bool* notifyParent) override;
    void keepAlternateImageForParameter(GWParameter* parameter) override;
    int alternateEffect() const override { return 3; }
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;

private:
    bool keepAlternateImage_ = false;
};

}  // namespace gw
