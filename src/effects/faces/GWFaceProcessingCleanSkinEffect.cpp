#include "effects/faces/GWFaceProcessingCleanSkinEffect.h"

#include "effects/faces/face_effect_support.h"
#include "kernels/guided_filter.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWFaceProcessingCleanSkinEffect::defaultParameters() {
    return faceeffects::makeParameters({
        // identifier                                     key          min  max  default
        faceeffects::separatorRow("Skin"),
        {"GWFaceProcessingCleanSkinEffect_Smooth",    "Smooth",     0, 100, 0},
        {"GWFaceProcessingCleanSkinEffect_SmoothRad", "SmoothRad",  0, 100, 88},
        {"GWFaceProcessingCleanSkinEffect_SmoothEps", "SmoothEps",  0, 100, 8},
    });
}

void GWFaceProcessingCleanSkinEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                                   const GWImagePtr&, GWPreprocessor& preprocessor) {
    const float a = parameterValueAtIndex(1) / 100.0f;
    const float fr = parameterValueAtIndex(2) / 50.0f;
    const float eps = 0.2f * parameterValueAtIndex(3) / 50.0f;

    if (!faceeffects::beginRetouch(input, output, preprocessor)) return;
    if (a == 0.0f) return;  // the blend weight is 0 everywhere
    const faceeffects::Frame frame(*input, preprocessor);
    const auto& faces = preprocessor.faces();
    grfx::AlignedImage C = faceeffects::copyOf(*input);
    float* O = output->data();

    grfx::Plane U = faceeffects::zeroPlane(frame);
    for (const auto& face : faces)
        face->getFaceSkinMaskF(U.data(), frame.crop, frame.org, frame.maskSize, 1.0f, 1.1f);
    // One radius for all faces, from the last face of the list.
    const double wL = faces.back()->getAABB().size.width;
    const float V = frame.radius(wL / 300.0 * 2.5 * fr);

    const uint64_t w = uint64_t(frame.w), h = uint64_t(frame.h);
    faceeffects::YCbCrPlanes p = faceeffects::splitPlanes(C.data(), frame);
    faceeffects::YCbCrPlanes p1{grfx::Plane(w, h), grfx::Plane(w, h), grfx::Plane(w, h)};
    faceeffects::YCbCrPlanes p2{grfx::Plane(w, h), grfx::Plane(w, h), grfx::Plane(w, h)};
    guided_filter_gray_fast(p.Y.data(), p1.Y.data(), w, h, V / 4, eps);
    guided_filter_gray_fast(p.Cb.data(), p1.Cb.data(), w, h, V / 2, eps);
    guided_filter_gray_fast(p.Cr.data(), p1.Cr.data(), w, h, V / 2, eps);
    guided_filter_gray_fast(p1.Y.data(), p2.Y.data(), w, h, V, eps);
    guided_filter_gray_fast(p1.Cb.data(), p2.Cb.data(), w, h, V, eps);
    guided_filter_gray_fast(p1.Cr.data(), p2.Cr.data(), w, h, V, eps);

    parallelFor(size_t(h), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) {
            float orig[3], once[3], twice[3];
            faceeffects::joinYCbCr(p.Y.data()[i], p.Cb.data()[i], p.Cr.data()[i], orig);
            faceeffects::joinYCbCr(p1.Y.data()[i], p1.Cb.data()[i], p1.Cr.data()[i], once);
            faceeffects::joinYCbCr(p2.Y.data()[i], p2.Cb.data()[i], p2.Cr.data()[i], twice);
            for (int c = 0; c < 3; ++c) O[i * 4 + 1 + c] = 0.5f * (orig[c] - once[c]) + twice[c];
        }
    });
    faceeffects::blendThroughMask(C.data(), O, O, U.data(), a, frame);
}

}  // namespace gw
