#pragma once
// Fine detail on the luma channel, amplified (or softened) inside an edge mask and applied
// as a brightness ratio, so colours keep their hue. While Masking is being adjusted it
// keeps the edge mask for display.
#include "engine/GWEffect.h"

namespace gw {

class GWDetailsEffect : public GWEffect {
    GW_ENGINE_CLASS(GWDetailsEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void keepAlternateImageForParameter(GWParameter* parameter) override;
    int alternateEffect() const override { return 3; }
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor& preprocessor) override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;

private:
    bool keepAlternateImage_ = false;
};

}  // namespace gw
