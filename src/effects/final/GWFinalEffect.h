#pragma once
// Turns the processed work image into the layer's output against the untouched blend
// image: one of 21 blend modes, then a mix back toward the blend image by the layer's
// opacity, every channel clamped to 0..1. Runs on every render.
#include "engine/GWEffect.h"
#include "engine/GWLayer.h"

namespace gw {

class GWMask;

class GWFinalEffect : public GWEffect, public GWBlendModeTarget {
    GW_ENGINE_CLASS(GWFinalEffect, GWEffect)
public:
    GWParameterArray defaultParameters() override;
    bool bypassOnDefaultParametersForCamData(const cam_data_t&) override { return false; }
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;

    int blendMode() const { return blendMode_; }
    // Valid modes are 0..20; any other skips the blend step.
    void setBlendMode(int mode) override;
    int alternateEffectMask() const { return alternateEffectMask_; }
    void setAlternateEffectMask(int mask) { alternateEffectMask_ = mask; }

    // f_m(b, s) of the single-channel modes (1..5 and 8..20) for the blend value b and the
    // processed value s.
    static float blendChannel(int mode, float b, float s);

private:
    static void blendPixel(int mode, const float* b, float* out);
    // Mixes toward the blend image by o times the mask byte / 256, the mask mapped through
    // the crop (and its rotation) onto the work image.
    void applyMaskOpacity(const GWMask& mask, const uint8_t* bytes, const GWImage& blend, GWImage& output, float o,
                          const GWPreprocessor& preprocessor);

    float charToFloat_[256] = {};
    int alternateEffectMask_ = 0;
    int blendMode_ = 0;
};

}  // namespace gw
