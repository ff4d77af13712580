#include "effects/faces/GWFaceProcessingEyesEffect.h"

#include <algorithm>
#include <cstring>

#include "effects/faces/face_effect_support.h"
#include "kernels/exposure.h"
#include "kernels/guided_filter.h"
#include "platform/parallel.h"

namespace gw {

GWParameterArray GWFaceProcessingEyesEffect::defaultParameters() {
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
    const float x1 = x + ((muL + (x - muL) * k) - x) * ml;
    return x1 + ((muR + (x - muR) * k) - x1) * mr;
}
}  // namespace

void GWFaceProcessingEyesEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                              GWPreprocessor& preprocessor) {
    auto unit = [this](size_t i) { return parameterValueAtIndex(i) / 100.0f; };
    const float kB = 1.0f + 0.5f * unit(1);
    const float gB = 1.0f + 3.0f * unit(2);
    const float tb = unit(3);
    const float fb = tb <= 0.5f ? 0.1f + 3.8f * tb : 2.0f + 4.0f * (tb - 0.5f);
    const float eg = 1.0f + 0.0499999523f * unit(5);
    const float kE = 1.0f + 0.5f * unit(6);
    const float gE = 1.0f + 3.0f * unit(7);
    const float te = unit(8);
    const float f = te <= 0.5f ? 0.1f + 0.3f * te : 0.25f + 3.5f * (te - 0.5f);
    const float d = unit(9);

    if (!faceeffects::beginRetouch(input, output, preprocessor)) return;
    const faceeffects::Frame frame(*input, preprocessor);
    const auto& faces = preprocessor.faces();
    grfx::AlignedImage Cimage = faceeffects::copyOf(*input);
    float* C = Cimage.data();
    float* O = output->data();
    const size_t w = size_t(frame.w), n4 = frame.count * 4;

    if (d > 0)
        for (const auto& face : faces)
            face->fixDarkCirclesARGB(C, C, frame.crop, frame.org, frame.maskSize, d);

    // Eyebrows.
    grfx::Plane E = faceeffects::zeroPlane(frame);
    {
        grfx::Plane LB = faceeffects::zeroPlane(frame), RB = faceeffects::zeroPlane(frame);
        for (const auto& face : faces) {
            face->getEyebrowsMaskF(LB.data(), frame.crop, frame.org, frame.maskSize, 1.0f, true);
            face->getEyebrowsMaskF(RB.data(), frame.crop, frame.org, frame.maskSize, 1.0f, false);
        }
        for (size_t i = 0; i < frame.count; ++i) E.data()[i] = std::max(LB.data()[i], RB.data()[i]);
        const float muL = faceeffects::maskedMeanLuminance(C, LB.data(), frame);
        const float muR = faceeffects::maskedMeanLuminance(C, RB.data(), frame);
        for (size_t i = 0; i < frame.count; ++i)
            for (size_t c = 1; c < 4; ++c)
                C[i * 4 + c] = featureContrast(C[i * 4 + c], LB.data()[i], RB.data()[i], muL, muR, kB);
    }
    guided_filter_argb_fast(C, O, uint64_t(frame.w), uint64_t(frame.h), frame.radius(fb * 10.0), 0.04f);
    parallelFor(size_t(frame.h), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) {
            const float m = E.data()[i] * E.data()[i];
            for (size_t c = 1; c < 4; ++c) {
                const float x = C[i * 4 + c], b = O[i * 4 + c];
                const float v = std::clamp(b + (x - b) * gB, 0.0f, 1.0f);
                C[i * 4 + c] = x + (v - x) * m;
            }
        }
    });
    std::memcpy(O, C, n4 * sizeof(float));

    // Eyes.
    std::fill(E.data(), E.data() + frame.count, 0.0f);
    {
        grfx::Plane LE = faceeffects::zeroPlane(frame), RE = faceeffects::zeroPlane(frame);
        for (const auto& face : faces) {
            face->getEyeLMaskF(LE.data(), frame.crop, frame.org, frame.maskSize, 1.0f);
            face->getEyeRMaskF(RE.data(), frame.crop, frame.org, frame.maskSize, 1.0f);
        }
        for (size_t i = 0; i < frame.count; ++i) E.data()[i] = std::max(LE.data()[i], RE.data()[i]);
        const float muL = faceeffects::maskedMeanLuminance(C, LE.data(), frame);
        const float muR = faceeffects::maskedMeanLuminance(C, RE.data(), frame);
        for (size_t i = 0; i < frame.count; ++i) {
            const float e = E.data()[i];
            if (e == 0.0f) continue;  // both masks are 0 here: the value stays
            for (size_t c = 1; c < 4; ++c) {
                const float x = O[i * 4 + c];
                const float v = x + (apply_exposure(x, eg, 0.9f, 0.5f) - x) * e;
                O[i * 4 + c] = featureContrast(v, LE.data()[i], RE.data()[i], muL, muR, kE);
            }
        }
    }
    guided_filter_argb_fast(O, C, uint64_t(frame.w), uint64_t(frame.h), frame.radius(f * 10.0), 0.04f);
    parallelFor(size_t(frame.h), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) {
            const float m = E.data()[i];
            if (m == 0.0f) continue;
            for (size_t c = 1; c < 4; ++c) {
                const float x = O[i * 4 + c], b = C[i * 4 + c];
                const float v = std::clamp(b + (x - b) * gE, 0.0f, 1.0f);
                O[i * 4 + c] = x + (v - x) * m;
            }
        }
    });
}

}  // namespace gw
