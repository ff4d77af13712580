#include "effects/color/GWPolarizeEffect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/effect_pixels.h"
#include "kernels/fast_pow.h"
#include "kernels/pixel_rows.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

namespace {
using grfx::pick;

// Lanes of a vector loop: every step computed for every pixel, choices as blends.
[[gnu::always_inline]] inline float clampUnit(float v) { return pick(v < 0.0f, 0.0f, pick(v > 1.0f, 1.0f, v)); }
[[gnu::always_inline]] inline float smoothstep01(float x) {
    x = clampUnit(x);
    return x * x * (3.0f - 2.0f * x);
}

// One pixel in place, branch-free. Single precision with the fast powers and e^x - 1: within
// 1e-5 of the double-precision formulas, relative to 1 (the encoded output range).
[[gnu::always_inline]] inline void polarizePixel(float& R, float& G, float& B, float amount) {
    const float lr = grfx::powRatio<12, 5>(clampUnit(R)) * 0.5f;
    const float lg = grfx::powRatio<12, 5>(clampUnit(G)) * 0.5f;
    const float lb = grfx::powRatio<12, 5>(clampUnit(B)) * 0.5f;
    // Black channels (and ones whose linear value underflows) would divide badly in HSV;
    // the halves are at most 0.5, so "normal" is "at least the smallest normal".
    constexpr float kNormal = std::numeric_limits<float>::min();
    const bool usable = (lr >= kNormal) & (lg >= kNormal) & (lb >= kNormal);

    // Rgb2Hsv, with the hue in turns: a usable colour has V > 0.
    const float V = std::max(lr, std::max(lg, lb));
    const float lowest = std::min(lr, std::min(lg, lb));
    const float C = V - lowest;
    const bool fromR = V == lr, fromG = V == lg;
    const float difference = pick(fromR, lg - lb, pick(fromG, lb - lr, lr - lg));
    const float base = pick(fromR, pick(lb > lg, 6.0f, 0.0f), pick(fromG, 2.0f, 4.0f));
    const float u = pick(C > 0.0f, (difference / C + base) * (1.0f / 6.0f), 0.0f);
    const float S = pick(C > 0.0f, C / V, 0.0f);

    const float k = pick((u > 0.41666666f) & (u < 0.6388889f), (u - 0.41666666f) * (1.0f / 0.22222224f),
                         pick((u > 0.6388889f) & (u < 0.7638889f), (0.7638889f - u) * 8.0f, 0.0f));
    const float s1 = smoothstep01(S), s2 = smoothstep01(s1), s3 = smoothstep01(s2);
    const float valueWeight = grfx::powRatio<1, 5>(s2) * amount;
    const float saturationWeight = grfx::powRatio<1, 4>(s3) * amount;
    const float D = -grfx::expm1Fast(-8.0f * V) * (1.0f / 0.99966455f);
    const float W = saturationWeight * k * D;
    const float S2 = S + (-grfx::expm1Fast(-32.0f * S) - S) * W;
    // 1 - S2 without cancelling when S2 is close to 1: (1 - S)(1 - W) + W e^(-32 S), with
    // 1 - S = min / V.
    const float oneMinusS2 = pick(C > 0.0f, lowest / V, 1.0f) * (1.0f - W) +
                             W * grfx::expFast(-32.0f * S);
    // (1 - e^(32 V)) / (1 - e^32), the divisor as the float it is.
    const float V2 = V + (grfx::expm1Fast(32.0f * V) * (1.0f / 78962956959744.0f) - V) * valueWeight * k * D;

    // Hsv2Rgb with the input's hue: each channel V (1 + (x - 1) S), that is V (x S + (1 - S)),
    // where the channel's share x of that hue is (c - min) / C exactly (any x for grey,
    // where S' = 0).
    const float inverseC = pick(C > 0.0f, 1.0f / C, 0.0f);
    const float x[3] = {(lr - lowest) * inverseC, (lg - lowest) * inverseC, (lb - lowest) * inverseC};
    // Written out per channel: a loop here would stop the pixel loop from vectorising.
    auto encoded = [&](float xc) __attribute__((always_inline)) {
        return grfx::powRatio<5, 12>(2.0f * V2 * (xc * S2 + oneMinusS2));
    };
    const float out[3] = {encoded(x[0]), encoded(x[1]), encoded(x[2])};
    R = pick(usable, out[0], R);
    G = pick(usable, out[1], G);
    B = pick(usable, out[2], B);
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
        grfx::convertArgbRow(src + 4 * y * w, dst + 4 * y * w, w,
                             [=](float&, float& r, float& g, float& b)
                                 __attribute__((always_inline)) { polarizePixel(r, g, b, amount); });
    });
}

}  // namespace gw
