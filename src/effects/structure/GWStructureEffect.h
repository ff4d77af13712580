#pragma once
// Detail amplification on a guided-filter base, with smooth-area and highlight protection;
// faces go back to the unprocessed pixels.
#include "engine/GWEffect.h"

namespace gw {

class GWStructureEffect : public GWEffect {
    GW_ENGINE_CLASS(GWStructureEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    int64_t estimatedWorkImage(const GWImagePtr& image, GWPreprocessor& preprocessor) override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
