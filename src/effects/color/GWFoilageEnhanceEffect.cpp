#include "effects/color/GWFoilageEnhanceEffect.h"

#include <cmath>

#include "effects/effect_pixels.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

namespace {
const char* const kShift = "GWFoilageEnhanceEffect_shift";
const char* const kAmount = "GWFoilageEnhanceEffect_amount";

// Band edges and peak as fractions of a turn: about 48.7, 96.5 and 160 degrees.
constexpr float kBandLow = 0.13527778f;
constexpr float kBandPeak = 0.26805556f;
constexpr float kBandHigh = 0.44444445f;

float bandWeight(float h) {
    if (h > kBandLow && h < kBandPeak) return (h - kBandLow) / 0.13277778f;
    if (h > kBandPeak && h < kBandHigh) return (kBandHigh - h) / 0.17638889f;
    return 0.0f;
}

void enhancePixel(const float* in, float* out, float shift, float amount) {
    using effects::clamp01;
    const float lin[3] = {std::pow(clamp01(in[1]), 2.4f), std::pow(clamp01(in[2]), 2.4f),
                          std::pow(clamp01(in[3]), 2.4f)};
    const float R = lin[0], G = lin[1], B = lin[2];
    const float max = std::max({R, G, B}), min = std::min({R, G, B});
    const float chroma = max - min;
    const float S = chroma / (max + 1e-20f);
    if (S < 0.001f) {
        for (int c = 0; c < 4; ++c) out[c] = in[c];
        return;
    }
    const float divisor = 6.0f * chroma + 1e-20f;
    float h;
    if (max == R) {
        h = (G - B) / divisor;
        if (h < 0) h += 1.0f;
    } else if (max == G) {
        h = (B - R) / divisor + 1.0f / 3.0f;
    } else {
        h = (R - G) / divisor + 2.0f / 3.0f;
    }
    const float V = max;

    const float s = clamp01(S);
    const float u = s * s * (3.0f - 2.0f * s);
    const float w = (1.0f - std::pow(1.0f - u, 4.0f)) * bandWeight(h);
    const float h2 = std::fmod(h + (shift < 0 ? h - kBandLow : kBandHigh - h) * w * shift, 1.0f);

    const float x[3] = {clamp01(std::fabs(6.0f * h2 - 3.0f) - 1.0f), clamp01(2.0f - std::fabs(6.0f * h2 - 2.0f)),
                        clamp01(2.0f - std::fabs(6.0f * h2 - 4.0f))};
    float X2[3];
    for (int c = 0; c < 3; ++c) {
        const float X = V * (1.0f + (x[c] - 1.0f) * S);
        X2[c] = X + ((1.0f - std::exp(-2.0f * X)) / 0.86466473f - X) * w;
    }
    const float M = 0.299f * X2[0] + 0.587f * X2[1] + 0.114f * X2[2];
    const float f = (1.0f - M) * w * 2.0f + 1.0f;
    for (int c = 0; c < 3; ++c) {
        const float X3 = clamp01(M + (X2[c] - M) * f);
        const float X4 = lin[c] + (X3 - lin[c]) * amount;
        out[1 + c] = std::pow(X4, 0.41666666f);
    }
    out[0] = clamp01(in[0]);
}
}  // namespace

GWParameterArray GWFoilageEnhanceEffect::defaultParameters() {
    return {
        GWSepparatorParameter::parameterWithName("Foilage", false),
        //                                display name          min   max  default  identifier
        GWParameter::parameterWithName(localizedString("Shift"), -100, 100, 0, kShift),
        GWParameter::parameterWithName(localizedString("Amount"),   0, 100, 0, kAmount),
    };
}

void GWFoilageEnhanceEffect::parameterChanged(GWParameter& parameter, bool* notifyParent) {
    if (!notifyParent) return;
    *notifyParent = parameter.identifier() == kAmount || parameterWithIdentifier(kAmount)->isModified();
}

void GWFoilageEnhanceEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                          GWPreprocessor&) {
    const float shift = parameterValueAtIndex(1) / 100.0f;
    const float amount = parameterValueAtIndex(2) / 100.0f;
    const size_t w = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    parallelFor(input->imageHeight(), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) enhancePixel(src + 4 * i, dst + 4 * i, shift, amount);
    });
}

}  // namespace gw
