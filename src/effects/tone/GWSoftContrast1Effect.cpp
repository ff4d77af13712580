/*
 * Derives a contrast amount from the slider, scales it by an estimate measured on the input, and
 * applies the smart-contrast kernel in place on a copy in the output.
 */
#include "effects/tone/GWSoftContrast1Effect.h"

#include <algorithm>

#include "effects/effect_common.h"
#include "effects/tone/GWSoftContrastEffect.h"
#include "kernels/tone_operators.h"
#include "platform/log.h"

namespace gw {

GWParameterArray GWSoftContrast1Effect::defaultParameters() {
    return effects::makeParameters({
        // identifier                                  display name         min    max  default
        {"GWSoftContrast1Effect_SmartContrast1",       "SmartContrast1",   -100,   100,     0},
    });
}

void GWSoftContrast1Effect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                         GWPreprocessor& preprocessor) {
    float c = GWSoftContrastEffect::contrastAmount(parameterValueAtIndex(0));
    const float scale = effects::sizeScale(preprocessor);
    const int W = int(input->imageWidth()), H = int(input->imageHeight());
    const float estimate = RDFX_SmartContrastPositiveEstimate(input->data(), W, H, c, scale);
    // A negative amount stays as it is; a positive one is scaled by no less than 0.25: slider 50
    // gives 0.7, which an estimate of 0.1 turns into 0.175.
    if (c >= 0.0f) c *= std::max(estimate, 0.25f);
    GWLOG(kGWLogLevelDebug, "amountContrast %f", c);
    // The kernel below reads the output, so the copy comes first.
    effects::copyPixels(*input, *output);
    RDFX_SmartContrast(output->data(), output->data(), W, H, c, scale);
}

}  // namespace gw
