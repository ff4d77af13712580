#include "effects/color/GWPolarizeEffect.h"

#include <limits>

#include "effects/effect_pixels.h"
#include "kernels/fast_pow8.h"
#include "kernels/pixel_rows.h"
#include "platform/localization.h"
#include "platform/parallel.h"

namespace gw {

namespace {
using grfx::v8::Mask;
using grfx::v8::Vec;

[[gnu::always_inline]] inline Vec smoothstep01(Vec x) {
    x = grfx::v8::clampUnit(x);
    return x * x * (Vec(3.0f) - Vec(2.0f) * x);
}

// One pixel in each of eight lanes, in place, branch-free. Single precision with the vector
// powers and e^x - 1: within 1e-5 of the double-precision formulas, relative to 1 (the
// encoded output range).
struct Polarize {
    const grfx::v8::PowerTable& decode = grfx::v8::ratioPowerTable<12, 5>();
    const grfx::v8::PowerTable& encode = grfx::v8::ratioPowerTable<5, 12>();
    const grfx::v8::PowerTable& fifthRoot = grfx::v8::ratioPowerTable<1, 5>();
    const grfx::v8::PowerTable& fourthRoot = grfx::v8::ratioPowerTable<1, 4>();
    float amount;

    [[gnu::always_inline]] void operator()(Vec&, Vec& R, Vec& G, Vec& B) const {
        using namespace grfx::v8;
        const Vec lr = powRatio<12, 5>(decode, clampUnit(R)) * Vec(0.5f);
        const Vec lg = powRatio<12, 5>(decode, clampUnit(G)) * Vec(0.5f);
        const Vec lb = powRatio<12, 5>(decode, clampUnit(B)) * Vec(0.5f);
        // Black channels (and ones whose linear value underflows) would divide badly in HSV;
        // the halves are at most 0.5, so "normal" is "at least the smallest normal".
        const Vec normal(std::numeric_limits<float>::min());
        const Mask usable = (lr >= normal) & (lg >= normal) & (lb >= normal);

        // Rgb2Hsv, with the hue in turns: a usable colour has V > 0.
        const Vec V = max(lr, max(lg, lb));
        const Vec lowest = min(lr, min(lg, lb));
        const Vec C = V - lowest;
        const Mask fromR = V == lr, fromG = V == lg, chromatic = C > Vec(0.0f);
        const Vec difference = select(fromR, lg - lb, select(fromG, lb - lr, lr - lg));
        const Vec base = select(fromR, keepWhere(lb > lg, Vec(6.0f)), select(fromG, Vec(2.0f), Vec(4.0f)));
        const Vec u = keepWhere(chromatic, (difference / C + base) * Vec(1.0f / 6.0f));
        const Vec S = keepWhere(chromatic, C / V);

        const Vec k = select((u > Vec(0.41666666f)) & (u < Vec(0.6388889f)), (u - Vec(0.41666666f)) * Vec(1.0f / 0.22222224f),
                             keepWhere((u > Vec(0.6388889f)) & (u < Vec(0.7638889f)), (Vec(0.7638889f) - u) * Vec(8.0f)));
        if (bits(k > Vec(0.0f)) == 0) {
            // No pixel of the eight in the band: with k = 0 the steps below keep S and V, and
            // each channel comes back as 2 V (x S + 1 - S) = 2 c, encoded: the clamped input.
            R = select(usable, clampUnit(R), R);
            G = select(usable, clampUnit(G), G);
            B = select(usable, clampUnit(B), B);
            return;
        }
        const Vec s1 = smoothstep01(S), s2 = smoothstep01(s1), s3 = smoothstep01(s2);
        const Vec valueWeight = powRatio<1, 5>(fifthRoot, s2) * Vec(amount);
        const Vec saturationWeight = powRatio<1, 4>(fourthRoot, s3) * Vec(amount);
        const Vec D = -expm1(Vec(-8.0f) * V) * Vec(1.0f / 0.99966455f);
        const Vec W = saturationWeight * k * D;
        const Vec S2 = fma(-expm1(Vec(-32.0f) * S) - S, W, S);
        // 1 - S2 without cancelling when S2 is close to 1: (1 - S)(1 - W) + W e^(-32 S), with
        // 1 - S = min / V.
        const Vec oneMinusS2 = fma(select(chromatic, lowest / V, Vec(1.0f)), Vec(1.0f) - W, W * exp(Vec(-32.0f) * S));
        // (1 - e^(32 V)) / (1 - e^32), the divisor as the float it is.
        const Vec V2 = fma(fma(expm1(Vec(32.0f) * V), Vec(1.0f / 78962956959744.0f), -V), valueWeight * k * D, V);

        // Hsv2Rgb with the input's hue: each channel V (1 + (x - 1) S), that is V (x S + (1 - S)),
        // where the channel's share x of that hue is (c - min) / C exactly (any x for grey,
        // where S' = 0). A subnormal C would overflow 1 / C and give 0 inf for the lowest
        // channel: the divisor is kept normal (such colours are below 1e-15 when encoded).
        const Vec inverseC = keepWhere(chromatic, Vec(1.0f) / max(C, normal));
        const Vec twiceV2 = Vec(2.0f) * V2;
        auto encoded = [&](Vec c) __attribute__((always_inline)) {
            return powRatio<5, 12>(encode, twiceV2 * fma((c - lowest) * inverseC, S2, oneMinusS2));
        };
        R = select(usable, encoded(lr), R);
        G = select(usable, encoded(lg), G);
        B = select(usable, encoded(lb), B);
    }
};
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
    const Polarize polarize{.amount = amount};
    parallelFor(input->imageHeight(), [&](size_t y) { grfx::convertArgbRow(src + 4 * y * w, dst + 4 * y * w, w, polarize); });
}

}  // namespace gw
