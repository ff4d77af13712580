#include "effects/structure/GWClarityEffect.h"

#include <cstring>

#include "effects/effect_pixels.h"
#include "kernels/detail_operators.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

namespace {
const char* const kClarity = "GWClarityEffect_Clarity";
}

GWParameterArray GWClarityEffect::defaultParameters() {
    return {
        GWSepparatorParameter::parameterWithName("Clarity", false),
        //                                display name                min  max  default  identifier
        GWParameter::parameterWithName(localizedString("Amount"),     0, 100, 0, kClarity),
        GWParameter::parameterWithName(localizedString("Protection"), 0, 100, 0, "GWClarityEffect_ClarityHP"),
    };
}

void GWClarityEffect::parameterChanged(GWParameter& parameter, bool* notifyParent) {
    if (!notifyParent) return;
    *notifyParent = parameter.identifier() == kClarity || parameterWithIdentifier(kClarity)->isModified();
}

void GWClarityEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                   GWPreprocessor& preprocessor) {
    const float c = 0.013f * parameterValueAtIndex(1);
    const float hc = parameterValueAtIndex(2) / 100.0f;
    const float s = effects::cropScale(preprocessor);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());

    const bool inPlace = effects::sharesPixels(input, output);
    grfx::AlignedImage scratch;
    if (inPlace) scratch = grfx::AlignedImage(w, h);
    float* D = inPlace ? scratch.data() : output->data();
    const float* x = input->data();

    RDFX_ClarityARGBFFFF(D, x, w, h, c, s);
    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * size_t(w); i < (y + 1) * size_t(w); ++i) {
            const float* xp = x + 4 * i;
            float* dp = D + 4 * i;
            const float q = (xp[1] + xp[2] + xp[3]) / 3.0f * hc;
            // The kernel leaves alpha unwritten: keep the input's.
            dp[0] = xp[0];
            for (int k = 1; k < 4; ++k) dp[k] = dp[k] + (xp[k] - dp[k]) * q;
        }
    });
    preprocessor.excludeFaces(x, D, w, h, 1.0f);
    if (inPlace) std::memcpy(output->data(), D, scratch.floatCount() * sizeof(float));
}

}  // namespace gw
