#include "effects/faces/GWFaceProcessingSHEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/faces/face_effect_support.h"
#include "kernels/tone_operators.h"

namespace gw {

GWParameterArray GWFaceProcessingSHEffect::defaultParameters() {
    return faceeffects::makeParameters({
        // identifier                              key            min   max  default
        faceeffects::separatorRow("Auto Tone"),
        {"GWFaceProcessingSHEffect_Highlights", "Highlights", -100, 100, 0},
        {"GWFaceProcessingSHEffect_Shadows",    "Shadows",    -100, 100, 0},
        {"GWFaceProcessingSHEffect_SHContrast", "SHContrast",    0, 100, 50},
    });
}

float GWFaceProcessingSHEffect::shadowAmount(float sh, const GWFace& face) {
    // An unmeasured face counts as dark; a negative product (negative Shadows) gives no lift
    // instead of the square root of a negative number.
    const float maxV = face.maxV().value_or(0.0f);
    const float under = sh * (1.0f - std::min(1.0f, maxV / 0.7f));
    return under > 0.0f ? std::sqrt(under) : 0.0f;
}

void GWFaceProcessingSHEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                            GWPreprocessor& preprocessor) {
    const float vh = parameterValueAtIndex(1), vs = parameterValueAtIndex(2);
    const float hl = vh != 0 ? 1.0f - (vh + 100.0f) * 0.01f : 0.0f;
    const float sh = vs != 0 ? (vs + 100.0f) * 0.01f - 1.0f : 0.0f;
    const float t = parameterValueAtIndex(3) * 0.01f;
    const float c = t <= 0.5f ? 2.0f * t : 1.0f + 8.0f * (t - 0.5f);

    if (!faceeffects::beginRetouch(input, output, preprocessor)) return;
    const faceeffects::Frame frame(*input, preprocessor);
    const int64_t margin = RDFX_TonalMapMargin(frame.w, frame.h, frame.s);
    float* O = output->data();
    // Face by face: the next face's tonal map reads this one's result.
    for (const auto& face : preprocessor.faces()) {
        for (const faceeffects::Window& window :
             faceeffects::faceWindows(frame, {face}, {GWFace::Region::Face}, 1.1f, margin)) {
            grfx::AlignedImage C = faceeffects::copyWindow(O, frame, window);
            const grfx::Plane M = faceeffects::regionPlane(frame, window, {face}, GWFace::Region::Face, 1.1f);
            const float sigma = shadowAmount(sh, *face);
            grfx::AlignedImage T(window.w, window.h);
            RDFX_TonalMapBox(C.data(), T.data(), frame.w, frame.h, window.box, hl, sigma, c, frame.s);
            // C + (T - C) x M; outside the mask C itself, so the whole window goes back.
            faceeffects::blendThroughMask(C.data(), T.data(), C.data(), M.data(), 1.0f, window);
            faceeffects::pasteWindow(C.data(), O, frame, window);
        }
    }
}

}  // namespace gw
