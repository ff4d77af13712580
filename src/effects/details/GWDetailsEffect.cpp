#include "effects/details/GWDetailsEffect.h"

#include <cmath>

#include "effects/effect_pixels.h"
#include "kernels/RD_Effects.h"
#include "kernels/guided_filter.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWDetailsEffect::defaultParameters() {
    auto p = [](const char* key, float lo, float def, const char* id) {
        return GWParameter::parameterWithName(localizedString(key), lo, 100, def, id);
    };
    return {
        //  display name   min  default  identifier                 (max 100)
        p("Amount",      -100,   0, "GWDetailsEffect_Amount"),
        p("Protection",     0,   0, "GWDetailsEffect_HProtect"),
        p("SkinProt",       0,   0, "GWDetailsEffect_SkinProt"),
        p("Masking",        0,  35, "GWDetailsEffect_Masking"),
    };
}

void GWDetailsEffect::keepAlternateImageForParameter(GWParameter& parameter) {
    keepAlternateImage_ = &parameter == parameters().back().get();
    if (!keepAlternateImage_) setAlternateImage(nullptr);
}

int64_t GWDetailsEffect::estimatedWorkImage(const GWImagePtr& image, GWPreprocessor&) {
    return image ? int64_t(image->imageHeight() * (image->imageWidth() / 10)) : 0;
}

void GWDetailsEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr& thumbnail,
                                   GWPreprocessor& preprocessor) {
    if (keepAlternateImage_) setAlternateImage(input->copy());
    const float ta = (parameterValueAtIndex(0) + 100.0f) * 0.005f;
    const float hp = parameterValueAtIndex(1) / 100.0f;
    (void)parameterValueAtIndex(2);  // faces are always protected in full
    const float tm = parameterValueAtIndex(3) / 100.0f;
    const float g = ta <= 0.5f ? 2.0f * ta : 1.0f + 6.0f * (ta - 0.5f);
    const float mk = tm <= 0.5f ? 0.7f * tm : 0.35f + 1.3f * (tm - 0.5f);

    if (input == thumbnail) {
        effects::copyWhenDistinct(input, output);
        return;
    }
    const float s = effects::cropScale(preprocessor);
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    const size_t wz = size_t(w);
    grfx::AlignedImage C;
    const float* cp = effects::sourceKeptForFaces(input, output, preprocessor, C);

    grfx::Plane Y(w, h), B(w, h), E(w, h);
    float* yp = Y.data();
    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * wz; i < (y + 1) * wz; ++i)
            yp[i] = 0.299f * cp[4 * i + 1] + 0.587f * cp[4 * i + 2] + 0.114f * cp[4 * i + 3];
    });
    guided_filter_gray_fast(yp, B.data(), w, h, s * float(w) / 1524.0f * 1.1f, 0.05f);
    RDFX_MakeEdgesMaskPlanarF(yp, E.data(), w, h, 1.0f - mk);
    const float* bp = B.data();
    const float* ep = E.data();

    if (keepAlternateImage_) {
        float* ap = alternateImage()->data();
        parallelFor(size_t(h), [&](size_t y) {
            for (size_t i = y * wz; i < (y + 1) * wz; ++i) {
                ap[4 * i] = 1.0f;
                ap[4 * i + 1] = ap[4 * i + 2] = ap[4 * i + 3] = ep[i];
            }
        });
    }

    float* op = output->data();
    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * wz; i < (y + 1) * wz; ++i) {
            const float yv = yp[i], b = bp[i], e = ep[i];
            const float t = yv + ((b + (yv - b) * g) - yv) * e;
            const float y0 = std::max(yv, 0.0f);
            float ratio = (std::max(t, 0.0f) + 0.0001f) / (y0 + 0.0001f);
            ratio = ratio + (1.0f - ratio) * hp * std::sqrt(y0);
            op[4 * i] = cp[4 * i];
            for (size_t c = 4 * i + 1; c < 4 * i + 4; ++c) op[c] = cp[c] * ratio;
        }
    });
    Y = {};
    B = {};
    E = {};
    preprocessor.excludeFaces(cp, op, w, h, 1.0f);
}

}  // namespace gw
