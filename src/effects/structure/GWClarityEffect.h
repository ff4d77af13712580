#pragma once
// Mid-tone local contrast; bright pixels and faces keep more of the input.
#include "engine/GWEffect.h"

namespace gw {

class GWClarityEffect : public GWEffect {
    GW_ENGINE_CLASS(GWClarityEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void parameterChanged(GWParameter& parameter, bool* notifyParent) override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
};

}  // namespace gw
