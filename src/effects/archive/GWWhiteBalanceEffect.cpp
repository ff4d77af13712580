/*
 * Balances temperature and tint, with the temperature parameter living in one of two ranges: a
 * -100..100 slider for ordinary photos, or kelvin for camera data. prepareForCamData picks the
 * range and has to run for a record before processImage meets it, because processImage reads the
 * value as a slider whenever the record is neutral. The real-parameter getters and the apply
 * methods translate between the range in use and kelvin, and the group routes its first two preset
 * parameters through them.
 */
#include "effects/archive/GWWhiteBalanceEffect.h"

#include <algorithm>
#include <cstring>

#include "effects/effect_common.h"
#include "effects/tone/GWContrastEffect.h"
#include "effects/tone/GWExposureEffect.h"
#include "image/GWImage.h"
#include "platform/large_buffer.h"
#include "platform/localization.h"

namespace gw {

namespace {

// No flag stores the mode: the minimum value is the only sign of it, so a change to how the
// temperature range is set must keep this test true.
bool isKelvinMode(const GWParameter& temperature) { return temperature.minValue() == GWWhiteBalanceEffect::kKelvinMin; }

void setValue(GWParameter& parameter, float value, bool undoable) {
    if (undoable)
        parameter.setUndoableValue(value);
    else
        parameter.setValue(value);
}

}  // namespace

float GWWhiteBalanceEffect::kelvinOfSlider(float v) {
    // Two straight lines that meet at 6500: -50 gives 4250 and 50 gives 13250.
    const float t = (v + 100.0f) * 0.005f;
    return t <= 0.5f ? 2000.0f + 9000.0f * t : 6500.0f + 27000.0f * (t - 0.5f);
}

float GWWhiteBalanceEffect::tintFactorOfSlider(float v) {
    const float t = (v + 100.0f) * 0.005f;
    // Falls as the slider rises: -50 gives 1.75 and 50 gives 0.6.
    return t <= 0.5f ? 2.5f - 3.0f * t : 1.0f - 1.6f * (t - 0.5f);
}

GWParameterArray GWWhiteBalanceEffect::defaultParameters() {
    using Row = effects::ParameterRow;
    return effects::makeParameters({
        {"GWWhiteBalanceEffect_Temperature", "Temperature", -100, 100, 0, Row::kLocalized,
         [] { return GWGradientColors{GWRGBColor::blueColor(), GWRGBColor::orangeColor()}; }},
        {"GWWhiteBalanceEffect_Tint", "Tint", -100, 100, 0, Row::kLocalized,
         [] { return GWGradientColors{GWRGBColor::greenColor(), GWRGBColor::magentaColor()}; }},
    });
}

void GWWhiteBalanceEffect::prepareForCamData(const cam_data_t& record) {
    GWParameter& temperature = *parameters()[0];
    GWParameter& tint = *parameters()[1];
    if (!isNeutralCamData(record)) {
        // The same camera temperature means the range is already set, so edited values survive a
        // repeated call.
        if (temperature.defaultValue() == record.default_temperature) return;
        temperature.setMinValue(kKelvinMin);
        temperature.setMaxValue(kKelvinMax);
        // The inverse of tintFactorOfSlider: a green of 0.6 becomes 50 and 1.75 becomes -50.
        const float g = record.default_green;
        // On the slider's own range: a camera green beyond 2.5 (or below 0.2) would put the
        // value and default outside it.
        const float k = std::clamp(g <= 1.0f ? 100.0f - 125.0f * (g - 0.2f) : -66.666664f * (g - 1.0f), -100.0f, 100.0f);
        tint.setDefaultValue(k);
        tint.setValue(k);
        temperature.setDefaultValue(record.default_temperature);
        temperature.setValue(record.default_temperature);
        return;
    }
    // A non-zero default marks an earlier camera record. Otherwise the temperature is already a
    // slider and keeps its value.
    if (temperature.defaultValue() != 0) {
        temperature.setMinValue(-100);
        temperature.setMaxValue(100);
        temperature.setDefaultValue(0);
        temperature.setValue(0);
    }
    tint.setDefaultValue(0);
    tint.setValue(0);
}

bool GWWhiteBalanceEffect::bypassOnDefaultParametersForCamData(const cam_data_t& record) {
    return isNeutralCamData(record);
}

std::vector<std::string> GWWhiteBalanceEffect::cachedImageKeysRead() const { return {GWRawPreprocessedPixelsKey}; }

void GWWhiteBalanceEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                        GWPreprocessor& preprocessor) {
    float temperature = parameterValueAtIndex(0);
    float tint = parameterValueAtIndex(1);
    // A disabled parent group counts as untouched sliders: the defaults replace the values and the
    // rest still runs.
    if (!effects::parentGroupEnabled(*this)) {
        temperature = parameters()[0]->defaultValue();
        tint = parameters()[1]->defaultValue();
    }
    const float factor = tintFactorOfSlider(tint);
    if (!isNeutralCamData(preprocessor.camData())) {
        if (!wbFilter_->scaleCalculated()) wbFilter_->setHistogramImage(input);
        effects::copyWhenDistinct(input, output);
    } else {
        wbFilter_->filterNormalImage(input, output, kelvinOfSlider(temperature), factor, 0.0f);
    }
    if (auto kept = preprocessor.cachedImageForKey(GWRawPreprocessedPixelsKey, true)) {
        // The byte count of the copy comes from the output alone, at 16 bytes for four floats, so
        // a kept image of another size would not match it.
        GW_REQUIRE(kept->imageWidth() == output->imageWidth() && kept->imageHeight() == output->imageHeight(),
                   "preprocessed-pixels cache of the work image's size");
        copyLargeBuffer(kept->data(), output->data(), effects::pixelCount(*output) * 16);
    }
}

GWParameterPtr GWWhiteBalanceEffect::getRealTemperatureParameter() {
    const GWParameterPtr& temperature = parameters()[0];
    // In kelvin mode the caller gets the live parameter, so changes made to it reach the effect.
    if (isKelvinMode(*temperature)) return temperature;
    GWParameterPtr kelvin = temperature->copy();
    const float v = temperature->value();
    kelvin->setDefaultValue(kKelvinNeutral);
    kelvin->setMinValue(kKelvinMin);
    kelvin->setMaxValue(kKelvinMax);
    kelvin->setValue(v < 0 ? 6500.0f + (v / 100.0f) * 4500.0f : 6500.0f + (v / 100.0f) * 13500.0f);
    return kelvin;
}

GWParameterPtr GWWhiteBalanceEffect::getRealTintParameter() { return parameters()[1]->copy(); }

void GWWhiteBalanceEffect::applyRealTemperatureParameter(const GWParameter& kelvin, bool prepareUndo) {
    GWParameter& temperature = *parameters()[0];
    // In slider mode with s = 6500, 4250 becomes -50 and 13250 becomes 50. s is the preset's own
    // default, so a preset left at its default lands on 0 whatever that default was.
    const float e = kelvin.value(), s = kelvin.defaultValue();
    if (isKelvinMode(temperature))
        setValue(temperature, e, prepareUndo);
    else
        setValue(temperature, e < s ? (e - kKelvinMin) / (s - kKelvinMin) * 100.0f - 100.0f : (e - s) / (kKelvinMax - s) * 100.0f,
                 prepareUndo);
}

void GWWhiteBalanceEffect::applyRealTintParameter(const GWParameter& source, bool prepareUndo) {
    GWParameter& tint = *parameters()[1];
    // Each side of the default is scaled on its own, so default lands on default. From -100..100
    // around 0 to the same range around 20, 50 becomes 20 + 80 * 0.5 = 60 and -50 becomes -40.
    const float e = source.value(), a = source.minValue(), b = source.maxValue(), s = source.defaultValue();
    if (e < s)
        setValue(tint, tint.minValue() + (tint.defaultValue() - tint.minValue()) * ((e - a) / (s - a)), prepareUndo);
    else
        setValue(tint, tint.defaultValue() + (tint.maxValue() - tint.defaultValue()) * ((e - s) / (b - s)), prepareUndo);
}

float GWWhiteBalanceEffect::realTemperature() { return getRealTemperatureParameter()->value(); }
float GWWhiteBalanceEffect::realTint() { return parameters()[1]->value(); }

std::string GWWhiteBalanceGroup::name() const { return localizedString("RAW Processing"); }

GWEffectArray GWWhiteBalanceGroup::defaultEffects() {
    // The balance effect is not in this list, so for a group holding just these two, balanceEffect
    // returns null and presets take the plain path.
    return {std::make_shared<GWExposureEffect>(), std::make_shared<GWContrastEffect>()};
}

bool GWWhiteBalanceGroup::bypassOnDefaultParametersForCamData(const cam_data_t& record) const {
    return isNeutralCamData(record);
}

size_t GWWhiteBalanceGroup::positionOf(const GWParameter& parameter) {
    const auto& list = parameters();
    size_t i = 0;
    while (i < list.size() && !list[i]->isEqual(parameter)) ++i;
    return i;
}

GWWhiteBalanceEffect* GWWhiteBalanceGroup::balanceEffect() {
    return effects().empty() ? nullptr : dynamic_cast<GWWhiteBalanceEffect*>(effects().front().get());
}

GWParameterPtr GWWhiteBalanceGroup::presetParameterWithParameter(const GWParameterPtr& parameter) {
    GWWhiteBalanceEffect* balance = balanceEffect();
    // A null parameter is given position 2, which hands it back unchanged.
    const size_t i = parameter ? positionOf(*parameter) : 2;
    if (i > 1 || !balance) return parameter;
    return i == 0 ? balance->getRealTemperatureParameter() : balance->getRealTintParameter();
}

void GWWhiteBalanceGroup::applyPresetParameter(const GWParameter& preset, GWParameter& target, bool prepareUndo) {
    GWWhiteBalanceEffect* balance = balanceEffect();
    // For the first two positions target only tells which one is meant; the new value goes to the
    // effect's own parameter.
    const size_t i = positionOf(target);
    if (i > 1 || !balance) return GWGroup::applyPresetParameter(preset, target, prepareUndo);
    if (i == 0)
        balance->applyRealTemperatureParameter(preset, prepareUndo);
    else
        balance->applyRealTintParameter(preset, prepareUndo);
}

}  // namespace gw
