#pragma once
// Powers, exponentials and the colour transfer curves on eight floats at a time, without a
// division, a logarithm or a call into libm: x = 2^e m, m^p from a cubic on one of eight
// segments of the mantissa (chosen by its top three bits, the coefficients picked by register
// permutation), 2^(p e) from the exponent. Relative error below 5e-7 wherever input and result
// are normal floats in the stated range (tests/kernels/fast_pow8_test.cpp sweeps every binade).
#include <limits>

#include "kernels/vec8.h"

namespace grfx::v8 {

// m^p on [1, 2) as cubics in u = m - (start of the segment), one set of coefficients for each
// eighth of the interval, exact at the start (so 1^p = 1); `scale` holds powers of two of the
// exponent (see the two forms).
struct PowerTable {
    alignas(32) float c[4][8];
    alignas(32) float scale[16];
};

// scale[r] = 2^(r / den - ratioShift(num, den)) for r < den: 2 to the exponent's remainder,
// scaled down so that the power of two it is multiplied by stays normal for every result down
// to the smallest normal float.
constexpr int ratioShift(int num, int den) { return num / den + 2; }
PowerTable makeRatioPowerTable(int num, int den);
// scale[(e + 127) mod count] = 2^(e num / den) for the `count` binades from 2^firstBinade.
PowerTable makeBinadePowerTable(int num, int den, int firstBinade, int count);

template <int Num, int Den>
const PowerTable& ratioPowerTable() {
    static const PowerTable table = makeRatioPowerTable(Num, Den);
    return table;
}
template <int Num, int Den, int FirstBinade, int Count>
const PowerTable& binadePowerTable() {
    static const PowerTable table = makeBinadePowerTable(Num, Den, FirstBinade, Count);
    return table;
}

namespace detail {
// The mantissa's power from the bits of a positive float.
[[gnu::always_inline]] inline Vec mantissaPower(const PowerTable& t, Int bits) {
    const Int segment = shiftRight<20>(bits);  // the top three mantissa bits end lowest
    const Vec u = fromBits((bits & Int(0x000fffff)) | Int(0x3f800000)) - Vec(1.0f);
    Vec p = fma(lookup8(t.c[3], segment), u, lookup8(t.c[2], segment));
    p = fma(p, u, lookup8(t.c[1], segment));
    return fma(p, u, lookup8(t.c[0], segment));
}
template <int Count>
[[gnu::always_inline]] inline Vec scaleOf(const PowerTable& t, Int index) {
    static_assert(Count == 8 || Count == 16, "eight or sixteen entries");
    if constexpr (Count == 8)
        return lookup8(t.scale, index);
    else
        return lookup16(t.scale, index);
}
}  // namespace detail

// x^(Num/Den) with 0 < Num, Den <= 12 for any normal x whose result is below 2^100; results
// below the smallest normal float are within 2^-126 of the exact value. Inputs below the
// smallest normal float (zero, subnormals, negatives, NaN) give +0.
// t = ratioPowerTable<Num, Den>().
template <int Num, int Den>
[[gnu::always_inline]] inline Vec powRatio(const PowerTable& t, Vec x) {
    static_assert(Num > 0 && Den > 0 && Num <= 12 && Den <= 12, "small positive exponent ratio");
    const Int bits = bitsOf(x);
    // e Num = q Den + r exactly, r in [0, Den): the half keeps the floor off the integers.
    const Vec eNum = toFloat(shiftRight<23>(bits)) * Vec(float(Num)) - Vec(float(127 * Num));
    const Vec q = floor((eNum + Vec(0.5f)) * Vec(1.0f / float(Den)));
    const Vec r = fnma(q, Vec(float(Den)), eNum);
    // 2^(q + shift) as a float (the table holds 2^-shift); below the normal range, where the
    // result is below 2^-126 too, the bits of +0.
    constexpr int kShift = ratioShift(Num, Den);
    const Vec twoToQ = fromBits(shiftLeft<23>(toInt(max(q, Vec(float(-127 - kShift)))) + Int(127 + kShift)));
    const Vec y = detail::mantissaPower(t, bits) * detail::scaleOf<(Den <= 8 ? 8 : 16)>(t, toInt(r)) * twoToQ;
    return keepWhere(x >= Vec(std::numeric_limits<float>::min()), y);
}

// x^(Num/Den) for x in the Count (8 or 16) binades [2^FirstBinade, 2^(FirstBinade + Count));
// other lanes get meaningless values, which callers blend away or send to a general form.
// t = binadePowerTable<Num, Den, FirstBinade, Count>().
template <int Count>
[[gnu::always_inline]] inline Vec powBinades(const PowerTable& t, Vec x) {
    const Int bits = bitsOf(x);
    return detail::mantissaPower(t, bits) * detail::scaleOf<Count>(t, shiftRight<23>(bits));
}

// x = n ln 2 + f with |f| <= ln 2 / 2, x limited to [-80, 80]: e^f - 1 by its series to
// degree 8 (truncation below 6e-10 relative), and 2^n.
[[gnu::always_inline]] inline Vec expReduced(Vec x, Vec* twoToN) {
    x = min(max(x, Vec(-80.0f)), Vec(80.0f));
    const Vec n = rint(x * Vec(1.44269504088896f));
    const Vec f = fnma(n, Vec(1.428606765330187e-06f), fnma(n, Vec(0.693145751953125f), x));
    *twoToN = fromBits(shiftLeft<23>(toInt(n) + Int(127)));
    Vec p = fma(f, Vec(1.0f / 40320), Vec(1.0f / 5040));
    p = fma(p, f, Vec(1.0f / 720));
    p = fma(p, f, Vec(1.0f / 120));
    p = fma(p, f, Vec(1.0f / 24));
    p = fma(p, f, Vec(1.0f / 6));
    p = fma(p, f, Vec(1.0f / 2));
    p = fma(p, f, Vec(1.0f));
    return p * f;
}
// e^x - 1 for |x| <= 80 (x is limited to that range), within 3e-7 relative, no cancellation near 0.
[[gnu::always_inline]] inline Vec expm1(Vec x) {
    Vec scale;
    const Vec q = expReduced(x, &scale);
    return fma(q, scale, scale - Vec(1.0f));
}
// e^x for |x| <= 80 (x is limited to that range), within 3e-7 relative.
[[gnu::always_inline]] inline Vec exp(Vec x) {
    Vec scale;
    const Vec q = expReduced(x, &scale);
    return fma(q, scale, scale);
}

// The sRGB and L*a*b* curves of the colour conversions (the same functions as srgbDecodeFast,
// srgbEncodeFast and labFShiftedFast in fast_pow.h), each with the range of inputs it covers.
struct Curves {
    const PowerTable& decode = binadePowerTable<12, 5, -5, 8>();
    const PowerTable& encode = ratioPowerTable<5, 12>();
    const PowerTable& labF = binadePowerTable<1, 3, -7, 8>();
};
// Decoded sRGB, for v <= kDecodeMax (negative values, zero and -inf included).
constexpr float kDecodeMax = 8.0f;
[[gnu::always_inline]] inline Vec srgbDecode(const Curves& k, Vec v) {
    // The curve's base lies in [2^-5, 2^3) for v from the joint up to kDecodeMax.
    const Vec curve = powBinades<8>(k.decode, fma(v, Vec(1.0f / 1.055f), Vec(0.055f / 1.055f)));
    return select(v <= Vec(0.0404482362771076f), v * Vec(1.0f / 12.92f), curve);
}
// Encoded sRGB, for v at most the largest float whose power is finite (every finite v).
[[gnu::always_inline]] inline Vec srgbEncode(const Curves& k, Vec v) {
    const Vec curve = fma(powRatio<5, 12>(k.encode, v), Vec(1.055f), Vec(-0.055f));
    return select(v <= Vec(0.0031306684425005883f), v * Vec(12.92f), curve);
}
// f(t) - 4/29 of L*a*b*, for t < kLabFMax (negative values included).
constexpr float kLabFMax = 2.0f;
[[gnu::always_inline]] inline Vec labFShifted(const Curves& k, Vec t) {
    const Vec curve = powBinades<8>(k.labF, t) - Vec(0.13793103448275862f);
    return select(t >= Vec(0.008856451679035631f), curve, t * Vec(7.787037037037037f));
}

}  // namespace grfx::v8
