#pragma once
// Temperature and tint sliders. Decoded photos are balanced through the white-balance filter;
// for camera RAW data the sliders switch to the camera's kelvin and green values and the
// pixels pass unchanged (the RAW decode applies them).
#include <cstddef>
#include <memory>

#include "engine/GWEVWBFilter.h"
#include "engine/GWEffect.h"
#include "engine/GWGroup.h"
#include "engine/GWLayerController.h"

namespace gw {

class GWWhiteBalanceEffect : public GWEffect, public GWWhiteBalanceReading {
    GW_ENGINE_CLASS(GWWhiteBalanceEffect, GWEffect)
public:
    static constexpr float kKelvinMin = 2000, kKelvinMax = 20000, kKelvinNeutral = 6500;
    // -100..100 slider -> kelvin (2000..6500..20000) and tint factor (2.5..1..0.2).
    static float kelvinOfSlider(float v);
    static float tintFactorOfSlider(float v);

    GWParameterArray defaultParameters() override;
    void prepareForCamData(const cam_data_t& record) override;
    bool bypassOnDefaultParametersForCamData(const cam_data_t& record) override;
    void processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                      GWPreprocessor& preprocessor) override;
    std::vector<std::string> cachedImageKeysRead() const override;

    // The temperature as a kelvin parameter (a copy in slider mode) and a copy of the tint.
    GWParameterPtr getRealTemperatureParameter();
    GWParameterPtr getRealTintParameter();
    void applyRealTemperatureParameter(const GWParameter& kelvin, bool prepareUndo);
    void applyRealTintParameter(const GWParameter& tint, bool prepareUndo);
    void setHistogramImage(const GWImagePtr& image) override { wbFilter_->setHistogramImage(image); }
    bool histogramScaleCalculated() const { return wbFilter_->scaleCalculated(); }

    float realTemperature() override;
    float realTint() override;

private:
    std::unique_ptr<GWEVWBFilter> wbFilter_ = std::make_unique<GWEVWBFilter>();
};

class GWWhiteBalanceGroup : public GWGroup {
    GW_ENGINE_CLASS(GWWhiteBalanceGroup, GWGroup)
public:
    std::string name() const override;
    GWEffectArray defaultEffects() override;
    // Positions 0 and 1 stand for the first effect's kelvin temperature and tint.
    GWParameterPtr presetParameterWithParameter(const GWParameterPtr& parameter) override;
    // And back: a kelvin temperature or a tint becomes the first effect's slider value.
    void applyPresetParameter(const GWParameter& preset, GWParameter& target, bool prepareUndo) override;
    bool bypassOnDefaultParametersForCamData(const cam_data_t& record) const;

private:
    // The position of the parameter in the group's list (the list's size when absent), and
    // the first effect when it is the white-balance effect.
    size_t positionOf(const GWParameter& parameter);
    GWWhiteBalanceEffect* balanceEffect();
};

}  // namespace gw
