#pragma once
// Detail transfer: the detail of a reference image (the denoised colour image when one was
// kept, else the blend image) over its guided-filter base is added to the current image.
#include "engine/GWEffect.h"

namespace gw {

class GWHMSFilterEffect : public GWEffect {
    GW_ENGINE_CLASS(GWHMSFilterEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    std::vector<std::string> cachedImageKeysRead() const override;
};

}  // namespace gw
