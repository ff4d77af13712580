#include "effects/color/GWPolarizeEffect.h"

#include <cmath>

#include "effects/effect_pixels.h"
#include "kernels/colorspace.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

namespace {
// Sky band as fractions of a turn: 150 to 275 degrees, peak at 230.
float bandWeight(float u) {
    if (u > 0.41666666f && u < 0.6388889f) return (u - 0.41666666f) / 0.22222224f;
    if (u > 0.6388889f && u < 0.7638889f) return (0.7638889f - u) * 8.0f;
    return 0.0f;
}

float smoothstep01(float x) {
    x = effects::clamp01(x);
    return x * x * (3.0f - 2.0f * x);
}

void polarizePixel(const float* in, float* out, float amount) {
    using effects::clamp01;
    const float R = std::pow(clamp01(in[1]), 2.4f) * 0.5f;
    const float G = std::pow(clamp01(in[2]), 2.4f) * 0.5f;
    const float B = std::pow(clamp01(in[3]), 2.4f) * 0.5f;
    // Black channels (and ones whose linear value underflows) would divide badly in HSV.
    if (!std::isnormal(R) || !std::isnormal(G) || !std::isnormal(B)) {
        for (int c = 0; c < 4; ++c) out[c] = in[c];
        return;
    }
    float H, S, V;
    Rgb2Hsv(&H, &S, &V, R, G, B);
    const float k = bandWeight(H / 360.0f);
    const float s1 = smoothstep01(S), s2 = smoothstep01(s1), s3 = smoothstep01(s2);
    const float valueWeight = std::pow(s2, 0.2f) * amount;
    const float saturationWeight = std::pow(s3, 0.25f) * amount;
    const float D = (1.0f - std::exp(-8.0f * V)) / 0.99966455f;
    const float S2 = S + ((1.0f - std::exp(-32.0f * S)) - S) * saturationWeight * k * D;
    const float V2 = V + ((1.0f - std::exp(32.0f * V)) / -78962956959744.0f - V) * valueWeight * k * D;
    float rgb[3];
    Hsv2Rgb(&rgb[0], &rgb[1], &rgb[2], H, S2, V2);
    out[0] = in[0];
    for (int c = 0; c < 3; ++c) out[1 + c] = std::pow(2.0f * rgb[c], 0.41666666f);
}
}  // namespace

GWParameterArray GWPolarizeEffect::defaultParameters() {
    return {
        GWSepparatorParameter::parameterWithName("Polarize", false),
        //                                display name           min  max  default  identifier
        GWParameter::parameterWithName(localizedString("Amount"), 0, 100, 0, "GWPolarizeEffect_amount"),
    };
}

void GWPolarizeEffect::processImage(const GWImagePtr& input, const GWImagePtr& output, const GWImagePtr&,
                                    GWPreprocessor&) {
    const float amount = parameterValueAtIndex(1) / 100.0f;
    const size_t w = input->imageWidth();
    const float* src = input->data();
    float* dst = output->data();
    parallelFor(input->imageHeight(), [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) polarizePixel(src + 4 * i, dst + 4 * i, amount);
    });
}

}  // namespace gw
