/*
 * Paints the face masks over the picture so they can be seen. Each enabled layer collects the
 * masks of all faces in one full-frame plane, and paint tints the output through it, pink for
 * faces and then yellow for lips, eyes and eyebrows.
 */
#include "effects/faces/GWFaceTestEffect.h"

#include "effects/faces/face_effect_support.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWFaceTestEffect::defaultParameters() {
    // The separator occupies index 0, so the two switches are read at 1 and 2.
    return faceeffects::makeParameters({
        // identifier                       name            min  max  default  literal name
        faceeffects::separatorRow("Face DEBUG"),
        {"GWFaceTestEffect_dlibFace",     "dlibFace",      0, 100, 0, true},
        {"GWFaceTestEffect_dlibFeatures", "dlibFeatures",  0, 100, 0, true},
    });
}

namespace {
// Each channel moves towards the target colour by the mask.
void paint(float* O, const float* M, const float target[3], const faceeffects::Frame& frame) {
    const size_t w = size_t(frame.w);
    parallelFor(size_t(frame.h), [&](size_t y) {
        // A channel of 0.2 with target 1.0 and mask 0.5 becomes 0.6. Alpha is skipped by the + 1.
        for (size_t i = y * w, end = i + w; i < end; ++i)
            for (int c = 0; c < 3; ++c) O[i * 4 + 1 + c] += (target[c] - O[i * 4 + 1 + c]) * M[i];
    });
}
}  // namespace

void GWFaceTestEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                    GWPreprocessor& preprocessor) {
    // The sliders act as switches: any value above 0 shows the layer at full strength.
    const bool showFace = parameterValueAtIndex(1) > 0;
    const bool showFeatures = parameterValueAtIndex(2) > 0;
    // Must come before paint, which mixes its colour into what the output already holds.
    faceeffects::beginRetouch(input, output, preprocessor);
    const faceeffects::Frame frame(*input, preprocessor);
    const auto& faces = preprocessor.faces();
    if (showFace) {
        grfx::Plane M = faceeffects::zeroPlane(frame);
        for (const auto& face : faces) face->getFaceMaskF(M.data(), frame.crop, frame.org, frame.maskSize, 0.0f, 1.1f);
        const float pink[3] = {1.0f, 0.5f, 0.5f};
        paint(output->data(), M.data(), pink, frame);
    }
    if (showFeatures) {
        // A fresh plane keeps the face mask out of this layer. It is painted second, so yellow
        // covers pink where its mask is 1.
        grfx::Plane M = faceeffects::zeroPlane(frame);
        for (const auto& face : faces) {
            face->getLipsMaskF(M.data(), frame.crop, frame.org, frame.maskSize, 1.0f);
            face->getEyesMaskF(M.data(), frame.crop, frame.org, frame.maskSize, 1.0f);
            face->getEyebrowsMaskF(M.data(), frame.crop, frame.org, frame.maskSize, 1.0f);
        }
        const float yellow[3] = {1.0f, 1.0f, 0.0f};
        paint(output->data(), M.data(), yellow, frame);
    }
}

}  // namespace gw
