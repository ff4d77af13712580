#include "effects/color/GWFoilageEnhanceEffect.h"

#include "effects/effect_pixels.h"
#include "kernels/fast_pow8.h"
#include "kernels/pixel_rows.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

namespace {
using grfx::v8::Mask;
using grfx::v8::Vec;

const char* const kShift = "GWFoilageEnhanceEffect_shift";
const char* const kAmount = "GWFoilageEnhanceEffect_amount";

// Band edges and peak as fractions of a turn: about 48.7, 96.5 and 160 degrees.
constexpr float kBandLow = 0.13527778f;
constexpr float kBandPeak = 0.26805556f;
constexpr float kBandHigh = 0.44444445f;

// One pixel in each of eight lanes, in place, branch-free. Single precision with the vector
// powers and e^x - 1: within 1e-5 of the double-precision formulas, relative to 1 (the
// encoded output range).
struct Foliage {
    const grfx::v8::PowerTable& decode = grfx::v8::ratioPowerTable<12, 5>();
    const grfx::v8::PowerTable& encode = grfx::v8::ratioPowerTable<5, 12>();
    float shift, amount;

    [[gnu::always_inline]] void operator()(Vec& A, Vec& Rin, Vec& Gin, Vec& Bin) const {
        using namespace grfx::v8;
        const Vec R = powRatio<12, 5>(decode, clampUnit(Rin)), G = powRatio<12, 5>(decode, clampUnit(Gin)),
                  B = powRatio<12, 5>(decode, clampUnit(Bin));
        const Vec maxC = max(R, max(G, B)), minC = min(R, min(G, B));
        const Vec chroma = maxC - minC;
        const Vec S = chroma / (maxC + Vec(1e-20f));
        const Vec oneMinusS = (minC + Vec(1e-20f)) / (maxC + Vec(1e-20f));
        const Mask keep = S < Vec(0.001f);  // near grey: the pixel stays exactly as it came in

        // Six-sector hue in turns, one division for the chosen sector.
        const Mask fromR = maxC == R, fromG = maxC == G;
        const Vec q = select(fromR, G - B, select(fromG, B - R, R - G)) / (Vec(6.0f) * chroma + Vec(1e-20f));
        const Vec h = q + select(fromR, keepWhere(q < Vec(0.0f), Vec(1.0f)),
                                 select(fromG, Vec(1.0f / 3.0f), Vec(2.0f / 3.0f)));
        const Vec V = maxC;

        const Vec band = select((h > Vec(kBandLow)) & (h < Vec(kBandPeak)), (h - Vec(kBandLow)) * Vec(1.0f / 0.13277778f),
                                keepWhere((h > Vec(kBandPeak)) & (h < Vec(kBandHigh)),
                                          (Vec(kBandHigh) - h) * Vec(1.0f / 0.17638889f)));
        const Vec s = clampUnit(S);
        const Vec rest = Vec(1.0f) - s * s * (Vec(3.0f) - Vec(2.0f) * s);
        const Vec rest2 = rest * rest;
        const Vec w = (Vec(1.0f) - rest2 * rest2) * band;
        A = select(keep, A, clampUnit(A));
        if (bits(w > Vec(0.0f)) == 0) {
            // No pixel of the eight in the band: with w = 0 the steps below give each channel
            // its linear value back, c^(12/5 5/12) = c, so the result is the clamped input.
            Rin = select(keep, Rin, clampUnit(Rin));
            Gin = select(keep, Gin, clampUnit(Gin));
            Bin = select(keep, Bin, clampUnit(Bin));
            return;
        }
        // h2 >= 0 here, so fmod(h2, 1) is h2 less its floor.
        Vec h2 = h + (shift < 0.0f ? h - Vec(kBandLow) : Vec(kBandHigh) - h) * w * Vec(shift);
        h2 = h2 - floor(h2);

        // Each channel's share x of the new hue, as its exact share (c - min) / chroma of the
        // input's hue plus the change the hue's move makes: a hue in float loses the share of
        // a channel much smaller than the largest, and most pixels keep their hue.
        auto rising = [](Vec turn, float offset) __attribute__((always_inline)) {
            return clampUnit(abs(Vec(6.0f) * turn - Vec(offset)) - Vec(1.0f));
        };
        auto falling = [](Vec turn, float offset) __attribute__((always_inline)) {
            return clampUnit(Vec(2.0f) - abs(Vec(6.0f) * turn - Vec(offset)));
        };
        const Vec inverseChroma = Vec(1.0f) / (chroma + Vec(1e-30f));
        const Vec xr = (R - minC) * inverseChroma + (rising(h2, 3.0f) - rising(h, 3.0f));
        const Vec xg = (G - minC) * inverseChroma + (falling(h2, 2.0f) - falling(h, 2.0f));
        const Vec xb = (B - minC) * inverseChroma + (falling(h2, 4.0f) - falling(h, 4.0f));
        auto toned = [&](Vec xc) __attribute__((always_inline)) {
            // V (1 + (x - 1) S) as V (x S + (1 - S)): no cancellation when S is close to 1.
            const Vec X = V * fma(xc, S, oneMinusS);
            return fma(-expm1(Vec(-2.0f) * X) * Vec(1.0f / 0.86466473f) - X, w, X);
        };
        const Vec X2r = toned(xr), X2g = toned(xg), X2b = toned(xb);
        const Vec M = fma(Vec(0.299f), X2r, fma(Vec(0.587f), X2g, Vec(0.114f) * X2b));
        // M + (X2 - M) f with f = 1 + 2 w (1 - M), as X2 + (X2 - M)(f - 1): exact where w = 0.
        const Vec fLess1 = (Vec(1.0f) - M) * w * Vec(2.0f);
        auto mixed = [&](Vec X2, Vec linear) __attribute__((always_inline)) {
            const Vec X3 = clampUnit(fma(X2 - M, fLess1, X2));
            return powRatio<5, 12>(encode, fma(X3 - linear, Vec(amount), linear));
        };
        const Vec outR = mixed(X2r, R), outG = mixed(X2g, G), outB = mixed(X2b, B);
        Rin = select(keep, Rin, outR);
        Gin = select(keep, Gin, outG);
        Bin = select(keep, Bin, outB);
    }
};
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
    const Foliage foliage{.shift = shift, .amount = amount};
    parallelFor(input->imageHeight(), [&](size_t y) { grfx::convertArgbRow(src + 4 * y * w, dst + 4 * y * w, w, foliage); });
}

}  // namespace gw
