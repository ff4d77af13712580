/*
 * Softens skin on separate luma and chroma planes, cut out window by window around the face-skin
 * masks. processImage turns the sliders into a blend weight, a radius and an eps, lets
 * beginRetouch decide whether to go on, then runs two chained filter passes in each window. The
 * second pass reads the planes of the first, and the final mix needs both of them together with
 * the source pixel. The input is only read; the mix reaches the output through the mask.
 */
#include "effects/faces/GWFaceProcessingCleanSkinEffect.h"

#include "effects/faces/face_effect_support.h"
#include "kernels/guided_filter.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWFaceProcessingCleanSkinEffect::defaultParameters() {
    // Row order matters: processImage reads the sliders by position and the separator takes index
    // 0, so Smooth is 1, SmoothRad is 2 and SmoothEps is 3.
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
    // The default 88 gives 1.76, so a face 300 wide asks frame.radius for 2.5 x 1.76 = 4.4.
    const float fr = parameterValueAtIndex(2) / 50.0f;
    const float eps = 0.2f * parameterValueAtIndex(3) / 50.0f;

    if (!faceeffects::beginRetouch(input, output, preprocessor)) return;
    if (a == 0.0f) return;  // the blend weight is 0 everywhere
    const faceeffects::Frame frame(*input, preprocessor);
    const auto& faces = preprocessor.faces();
    // One radius for all faces, from the last face of the list.
    const double wL = faces.back()->getAABB().size.width;
    const float V = frame.radius(wL / 300.0 * 2.5 * fr);
    const uint64_t W = uint64_t(frame.w), H = uint64_t(frame.h);
    // The second pass reads the first one's result, so the two reaches add up; V / 2 is the widest
    // radius of the first pass.
    const int64_t margin = grfx::fastGuidedMargin(W, H, V / 2) + grfx::fastGuidedMargin(W, H, V);

    // Per window: the base, once and twice filtered planes; the source and the result stay in
    // the images, so only planes the size of the window exist.
    const float* source = input->data();
    for (const faceeffects::Window& window :
         faceeffects::faceWindows(frame, faces, {GWFace::Region::FaceSkin}, 1.1f, margin)) {
        const int64_t w = window.w, h = window.h;
        auto smooth = [&](const grfx::Plane& in, grfx::Plane& out, float radius) {
            grfx::guided_filter_fast_box<grfx::pixel_gray_t>(in.data(), nullptr, out.data(), W, H, window.box, radius,
                                                             eps);
        };
        faceeffects::YCbCrPlanes p1{grfx::Plane(w, h), grfx::Plane(w, h), grfx::Plane(w, h)};
        faceeffects::YCbCrPlanes p2{grfx::Plane(w, h), grfx::Plane(w, h), grfx::Plane(w, h)};
        // Luma gets half the radius of chroma here, so brightness detail is averaged over a
        // smaller area than colour.
        smooth(faceeffects::splitPlane(source, frame, window, 0), p1.Y, V / 4);
        smooth(faceeffects::splitPlane(source, frame, window, 1), p1.Cb, V / 2);
        smooth(faceeffects::splitPlane(source, frame, window, 2), p1.Cr, V / 2);
        smooth(p1.Y, p2.Y, V);
        smooth(p1.Cb, p2.Cb, V);
        smooth(p1.Cr, p2.Cr, V);

        const grfx::Plane U = faceeffects::regionPlane(frame, window, faces, GWFace::Region::FaceSkin, 1.1f);
        auto target = [&](size_t i, const float* pixel, float* rgb) {
            float Y, Cb, Cr, orig[3], once[3], twice[3];
            faceeffects::splitYCbCr(pixel, Y, Cb, Cr);
            faceeffects::joinYCbCr(Y, Cb, Cr, orig);
            faceeffects::joinYCbCr(p1.Y.data()[i], p1.Cb.data()[i], p1.Cr.data()[i], once);
            faceeffects::joinYCbCr(p2.Y.data()[i], p2.Cb.data()[i], p2.Cr.data()[i], twice);
            // With orig 0.60, once 0.50 and twice 0.48 the channel becomes 0.05 + 0.48 = 0.53.
            for (int c = 0; c < 3; ++c) rgb[c] = 0.5f * (orig[c] - once[c]) + twice[c];
        };
        faceeffects::blendThroughMask(source, output->data(), U.data(), a, frame, window, target);
    }
}

}  // namespace gw
