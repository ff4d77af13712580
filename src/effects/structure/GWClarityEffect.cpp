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

    // Each finished row reads only its own source row, so the work image can be written over.
    grfx::AlignedImage C;
    const float* x = effects::sourceKeptForFaces(input, output, preprocessor, C);
    float* D = output->data();
    const size_t wz = size_t(w);
    RDFX_ClarityRowsARGBFFFF(x, w, h, c, s, [&](size_t y, const float* row) {
        for (size_t j = 0; j < wz; ++j) {
            const float* xp = x + 4 * (y * wz + j);
            const float* cp = row + 4 * j;
            float* dp = D + 4 * (y * wz + j);
            const float q = (xp[1] + xp[2] + xp[3]) / 3.0f * hc;
            float out[4];
            out[0] = xp[0];  // the kernel leaves alpha undefined: keep the input's
            for (int k = 1; k < 4; ++k) out[k] = cp[k] + (xp[k] - cp[k]) * q;
            std::memcpy(dp, out, sizeof out);
        }
    });
    preprocessor.excludeFaces(x, D, w, h, 1.0f);
}

}  // namespace gw
