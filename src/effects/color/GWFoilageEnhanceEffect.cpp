#include "effects/color/GWFoilageEnhanceEffect.h"

#include <algorithm>
#include <cmath>

#include "effects/effect_pixels.h"
#include "kernels/fast_pow.h"
#include "kernels/pixel_rows.h"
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

// Lanes of a vector loop: every step computed for every pixel, choices as blends.
[[gnu::always_inline]] inline float clampUnit(float v) { return grfx::pick(v < 0.0f, 0.0f, grfx::pick(v > 1.0f, 1.0f, v)); }

// One pixel in place, branch-free. Single precision with the fast powers and e^x - 1: within
// 1e-5 of the double-precision formulas, relative to 1 (the encoded output range).
[[gnu::always_inline]] inline void enhancePixel(float& A, float& Rin, float& Gin, float& Bin, float shift,
                                                float amount) {
    using grfx::pick;
    const float lin[3] = {grfx::powRatio<12, 5>(clampUnit(Rin)), grfx::powRatio<12, 5>(clampUnit(Gin)),
                          grfx::powRatio<12, 5>(clampUnit(Bin))};
    const float R = lin[0], G = lin[1], B = lin[2];
    const float max = std::max(R, std::max(G, B)), min = std::min(R, std::min(G, B));
    const float chroma = max - min;
    const float S = chroma / (max + 1e-20f);
    const float oneMinusS = (min + 1e-20f) / (max + 1e-20f);
    const bool keep = S < 0.001f;  // near grey: the pixel stays exactly as it came in

    // Six-sector hue in turns, one division for the chosen sector.
    const bool fromR = max == R, fromG = max == G;
    const float q = pick(fromR, G - B, pick(fromG, B - R, R - G)) / (6.0f * chroma + 1e-20f);
    const float h = q + pick(fromR, pick(q < 0.0f, 1.0f, 0.0f), pick(fromG, 1.0f / 3.0f, 2.0f / 3.0f));
    const float V = max;

    const float band = pick((h > kBandLow) & (h < kBandPeak), (h - kBandLow) * (1.0f / 0.13277778f),
                            pick((h > kBandPeak) & (h < kBandHigh), (kBandHigh - h) * (1.0f / 0.17638889f), 0.0f));
    const float s = clampUnit(S);
    const float rest = 1.0f - s * s * (3.0f - 2.0f * s);
    const float rest2 = rest * rest;
    const float w = (1.0f - rest2 * rest2) * band;
    // h2 >= 0 here, so fmod(h2, 1) is h2 less its floor.
    float h2 = h + pick(shift < 0.0f, h - kBandLow, kBandHigh - h) * w * shift;
    h2 -= grfx::fastpow_detail::floorByRint(h2);

    // Each channel's share x of the new hue, as its exact share (c - min) / chroma of the
    // input's hue plus the change the hue's move makes: a hue in float loses the share of a
    // channel much smaller than the largest, and most pixels keep their hue.
    auto share = [](float turn, float offset, float sign) __attribute__((always_inline)) {
        return clampUnit(sign * (std::fabs(6.0f * turn - offset) - 1.0f) + (sign < 0.0f ? 1.0f : 0.0f));
    };
    const float inverseChroma = 1.0f / (chroma + 1e-30f);
    const float x[3] = {(R - min) * inverseChroma + (share(h2, 3.0f, 1.0f) - share(h, 3.0f, 1.0f)),
                        (G - min) * inverseChroma + (share(h2, 2.0f, -1.0f) - share(h, 2.0f, -1.0f)),
                        (B - min) * inverseChroma + (share(h2, 4.0f, -1.0f) - share(h, 4.0f, -1.0f))};
    // Written out per channel: a loop here would stop the pixel loop from vectorising.
    auto toned = [&](float xc) __attribute__((always_inline)) {
        // V (1 + (x - 1) S) as V (x S + (1 - S)): no cancellation when S is close to 1.
        const float X = V * (xc * S + oneMinusS);
        return X + (-grfx::expm1Fast(-2.0f * X) * (1.0f / 0.86466473f) - X) * w;
    };
    const float X2r = toned(x[0]), X2g = toned(x[1]), X2b = toned(x[2]);
    const float M = 0.299f * X2r + 0.587f * X2g + 0.114f * X2b;
    // M + (X2 - M) f with f = 1 + 2 w (1 - M), as X2 + (X2 - M)(f - 1): exact where w = 0.
    const float fLess1 = (1.0f - M) * w * 2.0f;
    auto mixed = [&](float X2, float linear) __attribute__((always_inline)) {
        const float X3 = clampUnit(X2 + (X2 - M) * fLess1);
        return grfx::powRatio<5, 12>(linear + (X3 - linear) * amount);
    };
    const float out[3] = {mixed(X2r, R), mixed(X2g, G), mixed(X2b, B)};
    A = pick(keep, A, clampUnit(A));
    Rin = pick(keep, Rin, out[0]);
    Gin = pick(keep, Gin, out[1]);
    Bin = pick(keep, Bin, out[2]);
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
        grfx::convertArgbRow(src + 4 * y * w, dst + 4 * y * w, w,
                             [=](float& a, float& r, float& g, float& b)
                                 __attribute__((always_inline)) { enhancePixel(a, r, g, b, shift, amount); });
    });
}

}  // namespace gw
