#include "effects/structure/GWStructureEffect.h"

#include <cmath>

#include "effects/effect_pixels.h"
#include "kernels/detail_operators.h"
#include "kernels/guided_filter.h"
#include "kernels/progressBar.h"
#include "platform/localization.h"
#include "platform/parallel.h"
#include "platform/progress.h"

namespace gw {

GWParameterArray GWStructureEffect::defaultParameters() {
    auto p = [](const char* key, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), 0, 100, def, id);
    };
    return {
        //  display name   default  identifier                                  (all 0..100)
        p("Amount",         50, "GWStructureEffect_LStructureAmountGlobal"),
        p("Radius",         50, "GWStructureEffect_LStructureR"),
        p("SmoothProt",      0, "GWStructureEffect_SmoothProt"),
        p("ShowMaskSP",      0, "GWStructureEffect_ShowMaskSP"),
        p("Protection",      0, "GWStructureEffect_LStructureHP"),
    };
}

int64_t GWStructureEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    return image ? int64_t(image->imageWidth() * image->imageHeight() * 2) : 0;
}

void GWStructureEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                     GWPreprocessor& preprocessor) {
    const float ta = parameterValueAtIndex(0) / 100.0f;
    const float tl = parameterValueAtIndex(1) / 100.0f;
    const float sp = parameterValueAtIndex(2) / 100.0f;
    const float sm = parameterValueAtIndex(3) / 100.0f;
    const float hp = parameterValueAtIndex(4) / 100.0f;
    const float g = ta <= 0.5f ? 2.0f * ta : 1.0f + 6.0f * (ta - 0.5f);
    const float l = tl <= 0.5f ? 2.67f + 1.8999996f * tl : 3.62f + 2.2800007f * (tl - 0.5f);

    // Gain 1 keeps every detail as it is.
    if (ta == 0.5f) {
        effects::copyWhenDistinct(input, output);
        return;
    }
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    // Each output row needs only its own source row, so the work image can be written over.
    grfx::AlignedImage C;
    const float* cp = effects::sourceKeptForFaces(input, output, preprocessor, C);
    const float s = effects::cropScale(preprocessor);

    grfx::Plane D(w, h);
    RDFX_DetailsMaskARGBFFFF(cp, D.data(), w, h, on_progress_step, float(w) * s / 1024.0f);

    const float* mp = D.data();
    float* op = output->data();
    // The base radius does not follow the image size.
    guided_filter_argb_fast_rows(cp, w, h, l * 2.0f * 0.09f * 128.0f, 0.04f, [&](size_t y, const float* base) {
        const size_t row = y * size_t(w) * 4;
        for (size_t i = y * size_t(w); i < (y + 1) * size_t(w); ++i) {
            const float q = 1.0f + (mp[i] - 1.0f) * sp;
            op[4 * i] = cp[4 * i];
            for (size_t c = 4 * i + 1; c < 4 * i + 4; ++c) {
                if (sm > 0) {
                    op[c] = q;
                    continue;
                }
                const float x = cp[c], b = base[c - row];
                const float d = x - b;
                const float kk = (1.0f - g) * (1.0f + 0.29999995f * hp) * std::sqrt(std::max(b, 0.0f)) + g;
                const float t = b + g * d + (kk * d - g * d) * hp;
                op[c] = x + (effects::clamp01(t) - x) * q;
            }
        }
        GWProgressUpdate(w);
    });
    D = {};
    preprocessor.excludeFaces(cp, op, w, h, 1.0f);
}

}  // namespace gw
