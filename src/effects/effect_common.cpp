/*
 * Turns parameter rows into parameter objects and prepares the inputs of the smart-tone estimates,
 * beside two small helpers for slider colours and group state. The functions keep no state between
 * calls.
 */
#include "effects/effect_common.h"

#include <new>

#include "kernels/resample.h"
#include "kernels/tone_operators.h"
#include "platform/localization.h"
#include "platform/log.h"

namespace gw::effects {

// Each row yields one parameter in the same place, separators included, so effects can read values
// by row index.
GWParameterArray makeParameters(std::initializer_list<ParameterRow> rows) {
    GWParameterArray list;
    for (const auto& row : rows) {
        switch (row.kind) {
            case ParameterRow::kSeparator:
                // A separator with an empty name skips the lookup. The name is dereferenced, so it
                // must not be null.
                list.push_back(GWSepparatorParameter::parameterWithName(*row.name ? localizedString(row.name) : "", false));
                break;
            case ParameterRow::kLiteralSeparator:
                list.push_back(GWSepparatorParameter::parameterWithName(row.name, false));
                break;
            case ParameterRow::kLocalized:
                list.push_back(GWParameter::parameterWithName(localizedString(row.name), row.minValue, row.maxValue,
                                                              row.defaultValue, row.identifier));
                break;
            case ParameterRow::kLiteral:
                list.push_back(GWParameter::parameterWithName(row.name, row.minValue, row.maxValue, row.defaultValue,
                                                              row.identifier));
                break;
        }
        // This reaches the parameter just added, so every kind in the switch must push one;
        // otherwise the colours would land on the previous row.
        if (row.gradient) list.back()->setGradientColors(row.gradient());
    }
    return list;
}

GWGradientColors colorSliderGradient() {
    return {GWRGBColor::bytes(31, 31, 31),  GWRGBColor::bytes(58, 58, 58),  GWRGBColor::bytes(70, 56, 100),
            GWRGBColor::bytes(40, 112, 145), GWRGBColor::bytes(11, 137, 69), GWRGBColor::bytes(189, 46, 46)};
}

float smartToneMaxTrusted(const GWImage& input, const float* source, const GWPreprocessor& preprocessor) {
    const auto& blend = preprocessor.blendImage();
    // One width and height describe both buffers in the call below, so a blend image of another
    // size cannot be used.
    const bool blendFits = blend && blend->imageWidth() == input.imageWidth() && blend->imageHeight() == input.imageHeight();
    const float m = RDFX_SmartToneGetMaxTrusted(source, blendFits ? blend->data() : source, int(input.imageWidth()),
                                                int(input.imageHeight()), cropScale(preprocessor), 3.5f);
    GWLOG(kGWLogLevelDebug, "amountMaxTrusted: %f", m);
    return m;
}

grfx::AlignedImage smartToneEstimationImage(const GWImagePtr& input, const GWImagePtr& thumbnail) {
    const GWImage& estimation = thumbnail ? *thumbnail : *input;
    const int ew = int(estimation.imageWidth()), eh = int(estimation.imageHeight());
    // Each side is capped on its own, so proportions can change: 4000 x 3000 becomes 512 x 512,
    // while 400 x 300 keeps its size.
    const int sw = std::min(ew, 512), sh = std::min(eh, 512);
    auto small = grfx::AlignedImage::adopt(downsample_argb(estimation.data(), ew, eh, sw, sh), sw, sh);
    if (!small) throw std::bad_alloc();
    return small;
}

bool parentGroupEnabled(const GWEffect& effect) {
    // The cast gives null both for no parent and for a parent that is not a group, and both count
    // as off.
    const auto* group = dynamic_cast<const GWGroup*>(effect.parent());
    return group && group->enabled();
}

}  // namespace gw::effects
