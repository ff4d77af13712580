/*
 * Tones down bright skin by mixing in a version with capped luma and widely averaged chroma.
 * referenceLuma measures the picture, and processImage turns that into the threshold Th. In each
 * window a narrow filter pass produces soft planes, and a wide pass spreads their chroma under a
 * guide that leaves out the shiny pixels. The last step ramps the correction in around Th, puts
 * the fine detail back and blends through the skin masks of all faces.
 */
#include "effects/faces/GWFaceProcessingShineEffect.h"

#include <algorithm>
#include <vector>

#include "effects/faces/face_effect_support.h"
#include "kernels/detail_operators.h"
#include "kernels/guided_filter.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWFaceProcessingShineEffect::defaultParameters() {
    // The separator is index 0, so processImage finds Amount at 1 and SmoothEpsD at 6; moving a
    // row changes which value it reads.
    return faceeffects::makeParameters({
        // identifier                                  key           min  max  default
        faceeffects::separatorRow("Shine Removal"),
        {"GWFaceProcessingShineEffect_Amount",     "Amount",      0, 100, 0},
        {"GWFaceProcessingShineEffect_SmoothT",    "SmoothT",     0, 100, 75},
        {"GWFaceProcessingShineEffect_SmoothRad",  "SmoothRad",   0, 100, 26},
        {"GWFaceProcessingShineEffect_SmoothEps",  "SmoothEps",   0,  50, 100},  // the default lies above the maximum
        {"GWFaceProcessingShineEffect_SmoothRadD", "SmoothRadD",  0, 100, 50},
        {"GWFaceProcessingShineEffect_SmoothEpsD", "SmoothEpsD",  0, 100, 50},
    });
}

std::optional<float> GWFaceProcessingShineEffect::referenceLuma(const GWImage& image) {
    const int64_t width = int64_t(image.imageWidth()), height = int64_t(image.imageHeight());
    if (width <= 0 || height <= 0 || !image.data()) return std::nullopt;
    // A side of up to 512 pixels is sampled one to one; a longer one is thinned out.
    const int64_t ws = std::min<int64_t>(width, 512), hs = std::min<int64_t>(height, 512);
    std::vector<unsigned char> sample(size_t(ws * hs * 4)), filtered;
    parallelFor(size_t(hs), [&](size_t y) {
        // Multiplying before dividing spreads the rows over the full height: with height 2000,
        // sample row 1 reads row 3 and row 511 reads row 1996.
        const float* row = image.data() + (int64_t(y) * height / hs) * width * 4;
        for (int64_t x = 0; x < ws; ++x) {
            const float* p = row + (x * width / ws) * 4;
            unsigned char* q = &sample[(y * ws + x) * 4];
            q[0] = 0;
            for (int c = 1; c < 4; ++c) {
                const float v = p[c] * 255.0f;
                // Range and NaN are tested before the cast, because converting a float that does
                // not fit into unsigned char is undefined. Negative values and NaN become 0, large
                // ones 255, and the rest is cut down, so 127.5 gives 127.
                q[c] = v <= 0.0f || !(v == v) ? 0 : v >= 256.0f ? 255 : (unsigned char)std::min(255.0f, v);
            }
        }
    });
    // The median needs 11 pixels in each direction; smaller samples are measured as they are.
    const unsigned char* measured = sample.data();
    if (ws >= 11 && hs >= 11) {
        filtered.resize(sample.size());
        // The median drops small bright specks, so a few isolated pixels cannot set the reference.
        RDFX_MedianFilterARGB8(filtered.data(), sample.data(), int(ws), int(hs), 5);
        measured = filtered.data();
    }
    // Lies below any possible luma; the sample has at least one pixel, so the result is within 0
    // to 1.
    float best = -10000000.0f;
    for (size_t i = 0; i < size_t(ws * hs); ++i) {
        const unsigned char* p = measured + i * 4;
        best = std::max(best, (0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]) / 255.0f);
    }
    return best;
}

void GWFaceProcessingShineEffect::processImage(const GWImagePtr& input, const GWImagePtr& output,
                                               const GWImagePtr& thumbnail, GWPreprocessor& preprocessor) {
    const float a = parameterValueAtIndex(1) / 100.0f;
    const float tau = parameterValueAtIndex(2) / 100.0f;
    const float rho1 = parameterValueAtIndex(3) / 100.0f;
    const float eps1 = 2.4f * parameterValueAtIndex(4) / 100.0f;
    const float rho2 = parameterValueAtIndex(5) / 100.0f;
    const float eps2 = 0.2f * parameterValueAtIndex(6) / 100.0f;

    if (!faceeffects::beginRetouch(input, output, preprocessor)) return;
    // Amount 0 gives the input whatever the filters say: skip them.
    if (a == 0.0f) return;
    const std::optional<float> Lmax = referenceLuma(thumbnail ? *thumbnail : *input);
    if (!Lmax) return;
    // SmoothT 75 with a brightest luma of 0.96 puts the threshold at 0.72.
    const float Th = tau * *Lmax;

    const faceeffects::Frame frame(*input, preprocessor);
    const auto& faces = preprocessor.faces();
    const uint64_t W = uint64_t(frame.w), H = uint64_t(frame.h);
    // The shine pass of all faces uses the last face's geometry.
    const GWFace& last = *faces.back();
    const double wL = last.getAABB().size.width;
    // For a face 300 wide the defaults ask for 93.75 x 0.26 = 24.375 here and for 2.5 x 0.5 = 1.25
    // in r2: a wide colour average against a narrow detail filter.
    const float r1 = frame.radius(wL / 300.0 * 37.5 * 2.5 * rho1);
    const float r2 = frame.radius(wL / 300.0 * 2.5 * rho2);
    // Chroma goes through the r2 pass and then the r1 pass, so the window needs both reaches.
    const int64_t margin = grfx::fastGuidedMargin(W, H, r2) + grfx::fastGuidedMargin(W, H, r1);

    // The source and the result stay in the images: only planes the size of the window exist.
    const float* source = input->data();
    for (const faceeffects::Window& window :
         faceeffects::faceWindows(frame, faces, {GWFace::Region::FaceSkin}, 1.0f, margin)) {
        const int64_t w = window.w, h = window.h;
        auto smooth = [&](const grfx::Plane& in, const float* guide, grfx::Plane& out, float radius, float eps) {
            grfx::guided_filter_fast_box<grfx::pixel_gray_t>(in.data(), guide, out.data(), W, H, window.box, radius,
                                                             eps);
        };
        faceeffects::YCbCrPlanes ps{grfx::Plane(w, h), grfx::Plane(w, h), grfx::Plane(w, h)};
        // This mask serves as the guide and covers the last face alone; the blend mask U below is
        // drawn from all faces.
        grfx::Plane M = faceeffects::regionPlane(frame, window, {faces.back()}, GWFace::Region::FaceSkin);
        {
            // Luma has its own block so the plane can go as soon as the guide is cut and ps.Y is
            // filled. Zeroing M does not alter Y, so shiny pixels still take part in the luma
            // filter.
            grfx::Plane Y = faceeffects::splitPlane(source, frame, window, 0);
            for (size_t i = 0; i < window.count; ++i)
                if (!(Y.data()[i] <= Th)) M.data()[i] = 0.0f;  // the guide keeps non-shiny skin only
            smooth(Y, nullptr, ps.Y, r2, eps2);
        }
        smooth(faceeffects::splitPlane(source, frame, window, 1), nullptr, ps.Cb, r2, eps2);
        smooth(faceeffects::splitPlane(source, frame, window, 2), nullptr, ps.Cr, r2, eps2);
        grfx::Plane Cbg(w, h), Crg(w, h);
        // Takes the narrow pass's chroma as input, so ps.Cb and ps.Cr must be complete by now.
        smooth(ps.Cb, M.data(), Cbg, r1, eps1);
        smooth(ps.Cr, M.data(), Crg, r1, eps1);
        // The guide has done its work and is emptied before the blend mask is built.
        M = {};

        const grfx::Plane U = faceeffects::regionPlane(frame, window, faces, GWFace::Region::FaceSkin);
        faceeffects::blendThroughMask(source, output->data(), U.data(), a, frame, window,
                                      [&](size_t i, const float* pixel, float* rgb) {
            float Y, Cb, Cr, orig[3], soft[3], base[3];
            faceeffects::splitYCbCr(pixel, Y, Cb, Cr);
            faceeffects::joinYCbCr(Y, Cb, Cr, orig);
            faceeffects::joinYCbCr(ps.Y.data()[i], ps.Cb.data()[i], ps.Cr.data()[i], soft);
            // The target keeps luma up to Th and caps what lies above, while its colour comes from
            // the wide pass.
            faceeffects::joinYCbCr(std::min(Th, Y), Cbg.data()[i], Crg.data()[i], base);
            // The ramp runs from Th - 0.05 to Th + 0.05, so there is no hard edge at the
            // threshold. At Y = Th both u and k are 0.5; at Th + 0.025 u is 0.75 and k about 0.84.
            const float u = std::clamp((Y - (Th - 0.05f)) / 0.1f, 0.0f, 1.0f);
            const float k = u * u * (3.0f - 2.0f * u);
            // Detail is the difference orig - soft: with orig 0.90, soft 0.85 and base 0.70 the
            // full correction gives 0.75, and k 0.5 gives 0.825.
            for (int c = 0; c < 3; ++c) rgb[c] = orig[c] + (base[c] + (orig[c] - soft[c]) - orig[c]) * k;
        });
    }
}

}  // namespace gw
