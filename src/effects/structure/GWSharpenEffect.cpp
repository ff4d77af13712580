/*
 * Maps four sliders to the arguments of the micro-sharpness kernel and runs it once over the whole
 * image. Selecting Masking sets a flag beforehand, and each render made while it is set stores a
 * copy of the input as the alternate image.
 */
#include "effects/structure/GWSharpenEffect.h"

#include "effects/effect_pixels.h"
#include "engine/GWLayer.h"
#include "kernels/detail_operators.h"
#include "platform/localization.h"

namespace gw {

namespace {
const char* const kAmount = "GWSharpenEffect_Amount";
const char* const kRadius = "GWSharpenEffect_Radius";
const char* const kDehalo = "GWSharpenEffect_Dehalo";
const char* const kMasking = "GWSharpenEffect_Masking";
}  // namespace

GWParameterArray GWSharpenEffect::defaultParameters() {
    auto p = [](const char* key, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), 0, 100, def, id);
    };
    return {
        GWSepparatorParameter::parameterWithName("Micro Sharpness", false),
        //  display name  default  identifier   (all 0..100)
        p("Amount",        0, kAmount),
        p("Radius",       50, kRadius),
        p("Dehalo",       50, kDehalo),
        p("Masking",      35, kMasking),
    };
}

void GWSharpenEffect::parameterChanged(GWParameter& parameter, bool* notifyParent) {
    if (!notifyParent) return;
    *notifyParent = parameter.identifier() == kAmount || parameterWithIdentifier(kAmount)->isModified();
}

void GWSharpenEffect::keepAlternateImageForParameter(GWParameter* parameter) {
    // Any other parameter, or null, clears the flag and drops the copy, so the image is not held
    // after Masking is left.
    keepAlternateImage_ = parameter && parameter->identifier() == kMasking;
    if (!keepAlternateImage_) setAlternateImage(nullptr);
}

void GWSharpenEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                   GWPreprocessor& preprocessor) {
    const float a = 0.16f * parameterWithIdentifier(kAmount)->value();
    const float tr = parameterWithIdentifier(kRadius)->value() / 100.0f;
    const float td = parameterWithIdentifier(kDehalo)->value() / 100.0f;
    const float tm = parameterWithIdentifier(kMasking)->value() / 100.0f;
    // Each of these three curves has its knee at the slider's middle, where both pieces meet: r is
    // 0.5, 0.6, 1.5 for Radius 0, 50, 100.
    const float r = tr <= 0.5f ? 0.5f + 0.20000005f * tr : 0.6f + 1.8f * (tr - 0.5f);
    const float dh = td <= 0.5f ? 0.8f * td : 0.4f + 1.2f * (td - 0.5f);
    // Goes 0, 0.35, 1 and reaches the kernel as 1 - mk, so Masking 100 passes 0.
    const float mk = tm <= 0.5f ? 0.7f * tm : 0.35f + 1.3f * (tm - 0.5f);

    // Has to come before the kernel, which may overwrite the input's pixels.
    if (keepAlternateImage_) setAlternateImage(renderCopy(*input));
    // The kernel works in place when input and output share their pixels.
    RDFX_MicroSharpness(input->data(), output->data(), input->imageWidth(), input->imageHeight(), effects::cropScale(preprocessor),
                        a, r, dh, 1.0f - mk);
}

}  // namespace gw
