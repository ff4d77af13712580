/*
 * Adjusts lips and then teeth in windows around the mouth. A first loop copies every window and
 * draws its lip mask, so that one mean luminance mu can be taken over all faces; a second loop
 * filters, recolours and pastes each window. The copied source stays unchanged during the lip
 * step, while the output buffer first holds the smoothed picture and is then overwritten pixel by
 * pixel. Teeth are brightened on top of the lip result before the window is pasted.
 */
#include "effects/faces/GWFaceProcessingMouthEffect.h"

#include <algorithm>

#include "effects/faces/face_effect_support.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWFaceProcessingMouthEffect::defaultParameters() {
    // Positions matter to processImage: the lip sliders are 1 to 4, the second separator takes 5
    // and Whitening is 6.
    return faceeffects::makeParameters({
        // identifier                                  key           min  max  default
        faceeffects::separatorRow("Lips"),
        {"GWFaceProcessingMouthEffect_Structure",  "Structure",   0, 100, 0},
        {"GWFaceProcessingMouthEffect_StructRad",  "StructRad",   0, 100, 50},
        {"GWFaceProcessingMouthEffect_Contrast",   "Contrast",    0, 100, 0},
        {"GWFaceProcessingMouthEffect_Saturation", "Saturation",  0, 100, 50},
        faceeffects::separatorRow("Teeth"),
        {"GWFaceProcessingMouthEffect_Whitening",  "Whitening",   0, 100, 0},
    });
}

void GWFaceProcessingMouthEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                               GWPreprocessor& preprocessor) {
    auto unit = [this](size_t i) { return parameterValueAtIndex(i) / 100.0f; };
    const float gL = 1.0f + 3.0f * unit(1);
    const float tr = unit(2);
    // The pieces meet at 0.25 for slider value 50. The argument of frame.radius is therefore 5 at
    // 0, 12.5 at 50 and 100 at 100.
    const float f = tr <= 0.5f ? 0.1f + 0.3f * tr : 0.25f + 3.5f * (tr - 0.5f);
    const float kL = 1.0f + 0.5f * unit(3);
    const float ts = unit(4);
    // Chroma factor: 0 turns the lips grey, the default 50 gives 1 and leaves the colour nearly as
    // it is, 100 doubles it.
    const float q = ts <= 0.5f ? 2.0f * ts : 1.0f + 2.0f * (ts - 0.5f);
    const float wg = 1.0f + 0.0499999523f * unit(6);

    if (!faceeffects::beginRetouch(input, output, preprocessor)) return;
    const faceeffects::Frame frame(*input, preprocessor);
    const auto& faces = preprocessor.faces();
    const float radius = frame.radius(f * 50.0);
    const std::vector<faceeffects::Window> windows =
        faceeffects::faceWindows(frame, faces, {GWFace::Region::Lips, GWFace::Region::Teeth}, 1.0f,
                                 grfx::fastGuidedMargin(uint64_t(frame.w), uint64_t(frame.h), radius));
    // The lips' mean is taken over all faces before any window changes.
    std::vector<grfx::AlignedImage> sources;
    std::vector<grfx::Plane> lips;
    // Holds bare pointers into sources and lips, so their buffers must stay alive and unchanged
    // until mu is computed.
    std::vector<faceeffects::MaskedPlane> planes;
    for (const faceeffects::Window& window : windows) {
        sources.push_back(faceeffects::copyWindow(input->data(), frame, window));
        lips.push_back(faceeffects::regionPlane(frame, window, faces, GWFace::Region::Lips));
        planes.push_back({sources.back().data(), lips.back().data()});
    }
    const float mu = faceeffects::maskedMeanLuminance(windows, planes);

    for (size_t n = 0; n < windows.size(); ++n) {
        const faceeffects::Window& window = windows[n];
        const float* C = sources[n].data();
        grfx::Plane& L = lips[n];
        grfx::AlignedImage out(window.w, window.h);
        float* O = out.data();
        const size_t w = size_t(window.w);
        grfx::guided_filter_fast_box<grfx::pixel_t>(C, nullptr, O, uint64_t(frame.w), uint64_t(frame.h), window.box,
                                                    radius, 0.04f);
        parallelFor(size_t(window.h), [&](size_t y) {
            for (size_t i = y * w, end = i + w; i < end; ++i) {
                const float m = L.data()[i];
                const float* x = C + i * 4;
                float* o = O + i * 4;
                o[0] = x[0];  // the filter wrote a smoothed alpha
                // Outside the lips the filter's smoothed colour has to be replaced by the source,
                // or the whole window would come out blurred.
                if (m == 0.0f) {
                    o[1] = x[1], o[2] = x[2], o[3] = x[3];
                    continue;
                }
                // b is the same memory as o, still holding the smoothed colour. Yb must be read
                // before o[1] to o[3] are written.
                const float* b = o;
                const float Yx = 0.299f * x[1] + 0.587f * x[2] + 0.114f * x[3];
                const float Yb = 0.299f * b[1] + 0.587f * b[2] + 0.114f * b[3];
                // With Yx 0.5, Yb 0.4 and gL 2 the new luma is 0.6.
                float Yn = Yb + (Yx - Yb) * gL;
                // The added 0.0001 matches the one in the divisor below, so gain 1 gives a ratio
                // of 1 for luma in 0 to 1, and black does not divide by zero.
                Yn = Yn < 0.0f ? 0.0001f : std::min(Yn, 1.0f) + 0.0001f;
                float x2[3];
                for (int c = 0; c < 3; ++c) {
                    const float v = x[1 + c];
                    // All three channels are scaled by the same ratio, which changes brightness
                    // but keeps their proportions: luma going from 0.5 to 0.6 takes a channel of
                    // 0.4 to about 0.48.
                    const float x1 = v + (v * Yn / (Yx + 0.0001f) - v) * m;
                    x2[c] = x1 + ((mu + (x1 - mu) * kL) - x1) * m;
                }
                // Luma is taken after structure and contrast, so the saturation step scales only
                // the distance from the current grey value.
                const float A = 0.299f * x2[0] + 0.587f * x2[1] + 0.114f * x2[2];
                const float Cr = (x2[0] - A) * 0.713f * q;
                const float Cb = (x2[2] - A) * 0.565f * q;
                o[1] = x2[0] + (A + 1.403f * Cr - x2[0]) * m;
                o[2] = float(double(x2[1]) +
                             (double(A) - 0.714 * double(Cr) - double(0.344f * Cb) - double(x2[1])) * double(m));
                o[3] = x2[2] + (A + 1.77f * Cb - x2[2]) * m;
            }
        });

        // Teeth.
        L = faceeffects::regionPlane(frame, window, faces, GWFace::Region::Teeth);
        for (size_t i = 0; i < window.count; ++i) {
            const float m = L.data()[i];
            if (m == 0.0f) continue;
            for (size_t c = 1; c < 4; ++c) {
                const float x = O[i * 4 + c];
                // Reads O, so teeth pixels that also lie in the lip mask are brightened from their
                // lip result.
                O[i * 4 + c] = x + (apply_exposure(x, wg, 0.9f, 0.5f) - x) * m;
            }
        }
        faceeffects::pasteWindow(O, output->data(), frame, window);
    }
}

}  // namespace gw
