/*
 * Retouches eyebrows and then eyes in windows around the features, with two image buffers per
 * window that swap roles between the stages. Dark circles are corrected first, in C. The eyebrow
 * stage works in C with O as filter scratch and ends by copying C to O; the eye stage then works
 * in O with C as scratch and pastes O into the output. Each stage first measures feature means
 * over all windows through the features lambda, so no window may enter a stage's pixel changes
 * before that measurement is done.
 */
#include "effects/faces/GWFaceProcessingEyesEffect.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "effects/faces/face_effect_support.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWFaceProcessingEyesEffect::defaultParameters() {
    // processImage reads these rows by position and both separators count: the eyebrow sliders are
    // 1 to 3, index 4 is the second separator and the eye sliders are 5 to 9.
    return faceeffects::makeParameters({
        // identifier                                    key             min  max  default
        faceeffects::separatorRow("Eyebrows"),
        {"GWFaceProcessingEyesEffect_ContrastBrow",  "Contrast",      0, 100, 0},
        {"GWFaceProcessingEyesEffect_StructureBrow", "Structure",     0, 100, 0},
        {"GWFaceProcessingEyesEffect_StructRadBrow", "StructRad",     0, 100, 50},
        faceeffects::separatorRow("Eyes"),
        {"GWFaceProcessingEyesEffect_Exposure",      "Exposure",      0, 100, 0},
        {"GWFaceProcessingEyesEffect_Contrast",      "Contrast",      0, 100, 0},
        {"GWFaceProcessingEyesEffect_Structure",     "Structure",     0, 100, 0},
        {"GWFaceProcessingEyesEffect_StructRad",     "StructRad",     0, 100, 50},
        {"GWFaceProcessingEyesEffect_Dark Circles",  "Dark Circles",  0, 100, 0},
    });
}

namespace {
// Pushes x away from the left and the right feature means by k through their masks; both
// targets come from the same x.
inline float featureContrast(float x, float ml, float mr, float muL, float muR, float k) {
    // With x 0.6, muL 0.4, k 1.5 and ml 1 the left target is 0.4 + 0.2 x 1.5 = 0.7. With k 1 both
    // targets equal x and nothing moves.
    const float x1 = x + ((muL + (x - muL) * k) - x) * ml;
    // The right blend starts from x1, so where both masks are 1 the right target replaces the left
    // one.
    return x1 + ((muR + (x - muR) * k) - x1) * mr;
}

// Structure: x moves to clamp(b + (x - b) x gain) by weight(i), b the smoothed x; pixels of
// weight 0 are left alone when skipUnmasked.
template <class Weight>
void addStructure(float* x, const float* b, const faceeffects::Window& window, float gain, bool skipUnmasked,
                  Weight weight) {
    const size_t w = size_t(window.w);
    // Each row writes its own range of x only, so rows can run in parallel without locking.
    parallelFor(size_t(window.h), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) {
            const float m = weight(i);
            if (skipUnmasked && m == 0.0f) continue;
            // Starts at 1 because channel 0 is alpha, which must stay as it is.
            for (size_t c = 1; c < 4; ++c) {
                // With b 0.5, x 0.6 and gain 2 the target is 0.7; a weight of 0.25 then moves x to
                // 0.625. Gain 1 gives x itself while x lies in 0 to 1.
                const float v = std::clamp(b[i * 4 + c] + (x[i * 4 + c] - b[i * 4 + c]) * gain, 0.0f, 1.0f);
                x[i * 4 + c] = x[i * 4 + c] + (v - x[i * 4 + c]) * m;
            }
        }
    });
}
}  // namespace

void GWFaceProcessingEyesEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                              GWPreprocessor& preprocessor) {
    auto unit = [this](size_t i) { return parameterValueAtIndex(i) / 100.0f; };
    const float kB = 1.0f + 0.5f * unit(1);
    const float gB = 1.0f + 3.0f * unit(2);
    const float tb = unit(3);
    // Two straight pieces that meet at 2.0 for slider value 50: 0 gives 0.1, 100 gives 4.0. A
    // change to one piece must keep them meeting, or the radius jumps at the middle of the slider.
    const float fb = tb <= 0.5f ? 0.1f + 3.8f * tb : 2.0f + 4.0f * (tb - 0.5f);
    const float eg = 1.0f + 0.0499999523f * unit(5);
    const float kE = 1.0f + 0.5f * unit(6);
    const float gE = 1.0f + 3.0f * unit(7);
    const float te = unit(8);
    // Same scheme with a finer lower half: 0 gives 0.1, 50 gives 0.25 and 100 gives 2.0.
    const float f = te <= 0.5f ? 0.1f + 0.3f * te : 0.25f + 3.5f * (te - 0.5f);
    const float d = unit(9);

    if (!faceeffects::beginRetouch(input, output, preprocessor)) return;
    const faceeffects::Frame frame(*input, preprocessor);
    const auto& faces = preprocessor.faces();
    const uint64_t W = uint64_t(frame.w), H = uint64_t(frame.h);
    const float browRadius = frame.radius(fb * 10.0), eyeRadius = frame.radius(f * 10.0);
    // Each stage changes pixels inside its masks only, so every stage is exact over the whole
    // window and the margins do not add up.
    const int64_t margin =
        std::max(grfx::fastGuidedMargin(W, H, browRadius), grfx::fastGuidedMargin(W, H, eyeRadius));
    using Region = GWFace::Region;
    const std::vector<faceeffects::Window> windows = faceeffects::faceWindows(frame, faces, [&](const GWFace& face) {
        gw::faces::PixelBox r = face.maskReach({Region::EyeL, Region::EyeR, Region::EyebrowL, Region::EyebrowR},
                                           frame.crop, frame.org, frame.maskSize, 1.0f);
        // Dark circles widen the window only when their slider is on, which keeps the planes
        // smaller otherwise. An empty box is left out of the union below, because its corners
        // would distort the minimum and maximum.
        const gw::faces::PixelBox dc = d > 0 ? face.darkCirclesReach(frame.crop, frame.org, frame.maskSize) : gw::faces::PixelBox{};
        if (!dc.empty())
            r = r.empty() ? dc
                          : gw::faces::PixelBox{std::min(r.x0, dc.x0), std::min(r.y0, dc.y0), std::max(r.x1, dc.x1),
                                            std::max(r.y1, dc.y1)};
        return r;
    }, margin);

    // L, R and E are filled for the eyebrows and then overwritten for the eyes. C and O live
    // across both stages, since each stage needs all windows measured before it changes any.
    struct Part {
        grfx::AlignedImage C, O;
        grfx::Plane L, R, E;
    };
    // Sized once up front: features hands out raw pointers into these parts.
    std::vector<Part> parts(windows.size());
    // Draws the left and right feature masks of all faces in every window (E: their maximum)
    // and gives the features' mean luminances in the buffer image of each part.
    auto features = [&](Region l, Region r, grfx::AlignedImage Part::*image) {
        // Left and right are kept apart so that each side gets its own mean to push away from. The
        // lists hold bare pointers, so the planes must stay in place until both means are
        // computed.
        std::vector<faceeffects::MaskedPlane> left, right;
        for (size_t n = 0; n < windows.size(); ++n) {
            const faceeffects::Window& window = windows[n];
            Part& part = parts[n];
            part.L = faceeffects::regionPlane(frame, window, faces, l);
            part.R = faceeffects::regionPlane(frame, window, faces, r);
            part.E = grfx::Plane(window.w, window.h);
            for (size_t i = 0; i < window.count; ++i) part.E.data()[i] = std::max(part.L.data()[i], part.R.data()[i]);
            left.push_back({(part.*image).data(), part.L.data()});
            right.push_back({(part.*image).data(), part.R.data()});
        }
        return std::pair{faceeffects::maskedMeanLuminance(windows, left),
                         faceeffects::maskedMeanLuminance(windows, right)};
    };

    for (size_t n = 0; n < windows.size(); ++n) {
        const faceeffects::Window& window = windows[n];
        Part& part = parts[n];
        part.C = faceeffects::copyWindow(input->data(), frame, window);
        part.O = grfx::AlignedImage(window.w, window.h);
        // Runs in place and before the eyebrow means are taken, so those means see the corrected
        // pixels.
        if (d > 0)
            for (size_t k : window.faces)
                faces[k]->fixDarkCirclesARGB(part.C.data(), part.C.data(),
                                             {window.box.x0, window.box.y0, window.box.x1, window.box.y1}, frame.crop,
                                             frame.org, frame.maskSize, d);
    }

    // Eyebrows.
    {
        // The means come from C before the contrast loop below touches it; measuring inside the
        // loop would let earlier windows shift the pivot of later ones.
        const auto [muL, muR] = features(Region::EyebrowL, Region::EyebrowR, &Part::C);
        for (size_t n = 0; n < windows.size(); ++n) {
            const faceeffects::Window& window = windows[n];
            float* C = parts[n].C.data();
            float* O = parts[n].O.data();
            const float *LB = parts[n].L.data(), *RB = parts[n].R.data(), *E = parts[n].E.data();
            for (size_t i = 0; i < window.count; ++i)
                for (size_t c = 1; c < 4; ++c)
                    C[i * 4 + c] = featureContrast(C[i * 4 + c], LB[i], RB[i], muL, muR, kB);
            // Filters the contrast result, not the source, so the structure step amplifies detail
            // around the already adjusted colours.
            grfx::guided_filter_fast_box<grfx::pixel_t>(C, nullptr, O, W, H, window.box, browRadius, 0.04f);
            // Squaring the mask narrows the effect at soft edges: a mask of 0.5 gives a weight of
            // 0.25.
            addStructure(C, O, window, gB, false, [&](size_t i) { return E[i] * E[i]; });
            // Hands the finished eyebrow image to the eye stage; without the copy O would still
            // hold the smoothed picture. 16 is four floats of 4 bytes per pixel.
            std::memcpy(O, C, window.count * 16);
        }
    }

    // Eyes.
    const auto [muL, muR] = features(Region::EyeL, Region::EyeR, &Part::O);
    for (size_t n = 0; n < windows.size(); ++n) {
        const faceeffects::Window& window = windows[n];
        float* C = parts[n].C.data();
        float* O = parts[n].O.data();
        const float *LE = parts[n].L.data(), *RE = parts[n].R.data(), *E = parts[n].E.data();
        for (size_t i = 0; i < window.count; ++i) {
            const float e = E[i];
            if (e == 0.0f) continue;  // both masks are 0 here: the value stays
            for (size_t c = 1; c < 4; ++c) {
                const float x = O[i * 4 + c];
                // Exposure uses the larger of the two masks, so it is applied once where they
                // overlap. The contrast that follows still pivots on means taken before exposure.
                const float v = x + (apply_exposure(x, eg, 0.9f, 0.5f) - x) * e;
                O[i * 4 + c] = featureContrast(v, LE[i], RE[i], muL, muR, kE);
            }
        }
        // The buffers have changed places: O is the picture and C receives the smoothed copy,
        // which destroys the old contents of C.
        grfx::guided_filter_fast_box<grfx::pixel_t>(O, nullptr, C, W, H, window.box, eyeRadius, 0.04f);
        addStructure(O, C, window, gE, true, [&](size_t i) { return E[i]; });
        faceeffects::pasteWindow(O, output->data(), frame, window);
    }
}

}  // namespace gw
