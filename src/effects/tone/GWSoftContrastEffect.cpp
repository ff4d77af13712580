#include "effects/tone/GWSoftContrastEffect.h"

#include <algorithm>

#include "effects/effect_common.h"
#include "image/faces/GWFace.h"
#include "kernels/buffers.h"
#include "kernels/tone_operators.h"

namespace gw {

GWParameterArray GWSoftContrastEffect::defaultParameters() {
    return effects::makeParameters({
        // identifier                                 display name        min    max  default
        {"GWSoftContrastEffect_SmartContrast",        "SmartContrast",   -100,   100,     0},
        {"GWSoftContrastEffect_FaceProtect",          "FaceProtect",        0,   100,    50},
    });
}

float GWSoftContrastEffect::contrastAmount(float value) {
    return value == 0.0f ? 0.0f : (value + 100.0f) * 0.014f - 1.4f;
}

void GWSoftContrastEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                        GWPreprocessor& preprocessor) {
    const float c = contrastAmount(parameterValueAtIndex(0));
    const float p = faceProtect(parameterValueAtIndex(1));
    const int W = int(input->imageWidth()), H = int(input->imageHeight());

    // Without faces or protection the mask weighs nothing: no copy is kept.
    grfx::Plane mask;
    grfx::AlignedImage before;
    if (p != 0.0f && !preprocessor.faces().empty()) {
        mask = grfx::Plane(W, H);
        std::fill(mask.data(), mask.data() + mask.floatCount(), 0.0f);
        for (const auto& face : preprocessor.faces())
            face->getFaceMaskF(mask.data(), preprocessor.cropRect(), preprocessor.originalSize(),
                               Size{double(W), double(H)}, 1.0f, 1.0f);
        before = effects::copyPixels(*input);
    }

    RDFX_SmartContrast(input->data(), output->data(), W, H, c, effects::cropScale(preprocessor));
    if (!effects::sharesPixels(input, output))
        effects::forEachPixel(*input, *output, [](const float* s, float* o) { o[0] = s[0]; });
    if (!mask) return;

    // Faces return toward the uncontrasted image as far as FaceProtect says.
    const float* m = mask.data();
    const float* b = before.data();
    float* out = output->data();
    parallelFor(size_t(H), [&](size_t y) {
        for (size_t i = y * size_t(W), end = i + size_t(W); i < end; ++i) {
            const float w = p * m[i];
            for (size_t k = 1; k < 4; ++k) out[i * 4 + k] += (b[i * 4 + k] - out[i * 4 + k]) * w;
        }
    });
}

}  // namespace gw
