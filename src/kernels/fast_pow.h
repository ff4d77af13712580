#pragma once
// Powers with a fixed rational exponent and base-2 logarithms in single precision, without a
// call into libm, written branch-free so that a loop over pixels vectorises. Both stay within
// a relative (for the logarithm: absolute) error of 1e-6 of the exact value wherever the
// exact value is a normal float; the sRGB and L*a*b* curves built on them stay within 2e-6.
#include <bit>
#include <cstdint>
#include <limits>

namespace grfx {

// c ? a : b as a bitwise blend: the compiler cannot move the work of either side into a
// branch, so loops calling these functions stay branch-free and vectorise.
[[gnu::always_inline]] inline float pick(bool c, float a, float b) {
    const int32_t mask = -int32_t(c);
    return std::bit_cast<float>((std::bit_cast<int32_t>(a) & mask) | (std::bit_cast<int32_t>(b) & ~mask));
}

namespace fastpow_detail {

// floor by rint, which vectorises where floor is a library call.
[[gnu::always_inline]] inline float floorByRint(float x) {
    const float r = __builtin_rintf(x);
    return r - pick(r > x, 1.0f, 0.0f);
}

// x = 2^e * m with m in [sqrt(1/2), sqrt(2)), for finite x > 0 (subnormals included).
// Returns m; e is exact.
[[gnu::always_inline]] inline float split(float x, float* e) {
    // Both sides of every choice are computed, so the choices become selects in a vector loop.
    const bool tiny = x < std::numeric_limits<float>::min();
    const float scaled = x * 16777216.0f;  // 2^24 brings a subnormal into range
    const float xs = pick(tiny, scaled, x);
    const int32_t bits = std::bit_cast<int32_t>(xs);
    const float m1 = std::bit_cast<float>((bits & 0x007fffff) | 0x3f800000);  // [1, 2)
    const bool high = m1 > 1.41421356f;
    const float half = m1 * 0.5f;
    *e = float(((bits >> 23) & 0xff) - 127 + int32_t(high) - 24 * int32_t(tiny));
    return pick(high, half, m1);
}

// The series of the logarithm and the power of two, written once for float and for the eight
// lanes of kernels/vec8.h (the same operations in the same order, so each lane equals the
// scalar result). atanh(s) / s in s2 = s^2, to s^8:
template <class T>
[[gnu::always_inline]] inline T atanhSeries(T s2) {
    return 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
}
// e^f to degree 7:
template <class T>
[[gnu::always_inline]] inline T expSeries(T f) {
    return 1.0f +
           f * (1.0f +
                f * (1.0f / 2 +
                     f * (1.0f / 6 +
                          f * (1.0f / 24 + f * (1.0f / 120 + f * (1.0f / 720 + f * (1.0f / 5040)))))));
}

// ln(m) for m in [sqrt(1/2), sqrt(2)): 2 atanh(s) with s = (m - 1)/(m + 1), |s| <= 0.1716;
// the series to s^9 leaves out less than 4e-10.
[[gnu::always_inline]] inline float lnMantissa(float m) {
    const float s = (m - 1.0f) / (m + 1.0f);
    return 2.0f * s * atanhSeries(s * s);
}

// 2^w for |w| <= 4 on finite input: 2^n times the Taylor series of e^(f ln 2) to degree 7
// on f in [-1/2, 1/2] (truncation below 6e-9), times 2^k for an integral k in [-252, 254].
[[gnu::always_inline]] inline float exp2Scaled(float w, float k) {
    const float n = __builtin_rintf(w);
    const float f = (w - n) * 0.693147180559945f;
    const float p = expSeries(f);
    float t = k + n;
    t = pick(t < -252.0f, -252.0f, t);
    t = pick(t > 254.0f, 254.0f, t);
    // Two factors, each a normal power of two, so that overflow gives inf and underflow 0.
    const float t1 = floorByRint(t * 0.5f), t2 = t - t1;
    const float s1 = std::bit_cast<float>((int32_t(t1) + 127) << 23);
    const float s2 = std::bit_cast<float>((int32_t(t2) + 127) << 23);
    return p * s1 * s2;
}

}  // namespace fastpow_detail

// x^(Num/Den) for 0 < Num, Den <= 12. x = +0 gives 0, +inf gives inf, NaN and negative x
// give NaN.
template <int Num, int Den>
[[gnu::always_inline]] inline float powRatio(float x) {
    static_assert(Num > 0 && Den > 0 && Num <= 12 && Den <= 12, "small positive exponent ratio");
    using namespace fastpow_detail;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const bool regular = (x > 0.0f) & (x < kInf);
    const float safe = pick(regular, x, 1.0f);
    float e;
    const float m = split(safe, &e);
    // e·Num/Den = q + r/Den exactly: q integral, r = en - q·Den exact in float (by a
    // reciprocal q may come out one low, which only makes r one Den larger).
    const float en = e * float(Num);
    const float q = floorByRint(en * (1.0f / float(Den)));
    const float r = en - q * float(Den);
    const float w = r * (1.0f / float(Den)) + lnMantissa(m) * (float(Num) / float(Den) * 1.44269504088896f);
    const float result = exp2Scaled(w, q);
    return pick(regular, result, pick(x == 0.0f, 0.0f, pick(x == kInf, kInf, std::numeric_limits<float>::quiet_NaN())));
}

// log2(x); x = +0 gives -inf, +inf gives inf, NaN and negative x give NaN. Absolute error
// below 1e-6 (the exponent part is exact).
[[gnu::always_inline]] inline float log2Fast(float x) {
    using namespace fastpow_detail;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const bool regular = (x > 0.0f) & (x < kInf);
    float e;
    const float m = split(pick(regular, x, 1.0f), &e);
    const float result = e + lnMantissa(m) * 1.44269504088896f;
    return pick(regular, result, pick(x == 0.0f, -kInf, pick(x == kInf, kInf, std::numeric_limits<float>::quiet_NaN())));
}

// The narrow forms: what only extreme inputs need (subnormals, results beyond the float
// range, non-finite values) left out, for loops whose values are almost always ordinary
// colours. They stay within 4e-6 relative of the exact value for x in [2^-20, kNarrowMax]
// (most of it the rounding of the float exponent); elsewhere their result is meaningless,
// and callers take the general form instead.
constexpr float kNarrowMax = 4096.0f;

namespace fastpow_detail {
// lnMantissa with the series to s^7: it leaves out less than 3e-8.
[[gnu::always_inline]] inline float lnMantissaShort(float m) {
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    return 2.0f * s * (1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7))));
}
// 2^y for |y| <= 84: 2^n times the Taylor series of e^(f ln 2) to degree 6 on f in
// [-1/2, 1/2] (truncation below 2e-7).
[[gnu::always_inline]] inline float exp2Narrow(float y) {
    const float n = __builtin_rintf(y);
    const float f = (y - n) * 0.693147180559945f;
    const float p =
        1.0f + f * (1.0f + f * (1.0f / 2 + f * (1.0f / 6 + f * (1.0f / 24 + f * (1.0f / 120 + f * (1.0f / 720))))));
    return p * std::bit_cast<float>((int32_t(n) + 127) << 23);
}
}  // namespace fastpow_detail

// x^(Num/Den) for x in [2^-20, kNarrowMax]. Any other input, NaN and inf included, gives
// some value without a fault: the exponent field bounds the power handed to exp2Narrow.
template <int Num, int Den>
[[gnu::always_inline]] inline float powRatioNarrow(float x) {
    static_assert(Num > 0 && Den > 0 && Num <= 12 && Den <= 12, "small positive exponent ratio");
    using namespace fastpow_detail;
    const int32_t bits = std::bit_cast<int32_t>(x);
    const float m1 = std::bit_cast<float>((bits & 0x007fffff) | 0x3f800000);  // [1, 2)
    const bool high = m1 > 1.41421356f;
    const float m = pick(high, m1 * 0.5f, m1);
    const float e = float((bits >> 23) - 127 + int32_t(high));
    return exp2Narrow((e + lnMantissaShort(m) * 1.44269504088896f) * (float(Num) / float(Den)));
}

namespace fastpow_detail {
// The curves on either power: the general one or the narrow one.
template <bool Narrow, int Num, int Den>
[[gnu::always_inline]] inline float powOf(float x) {
    if constexpr (Narrow)
        return powRatioNarrow<Num, Den>(x);
    else
        return powRatio<Num, Den>(x);
}
template <bool Narrow>
[[gnu::always_inline]] inline float srgbDecode(float v) {
    const float linear = v * (1.0f / 12.92f);
    const float curve = powOf<Narrow, 12, 5>((v + 0.055f) * (1.0f / 1.055f));
    return pick(v <= 0.0404482362771076f, linear, curve);
}
template <bool Narrow>
[[gnu::always_inline]] inline float srgbEncode(float v) {
    const float linear = 12.92f * v;
    const float curve = 1.055f * powOf<Narrow, 5, 12>(v) - 0.055f;
    return pick(v <= 0.0031306684425005883f, linear, curve);
}
template <bool Narrow>
[[gnu::always_inline]] inline float labFShifted(float t) {
    const float linear = 7.787037037037037f * t;
    const float curve = powOf<Narrow, 1, 3>(t) - 0.13793103448275862f;
    return pick(t >= 0.008856451679035631f, curve, linear);
}
}  // namespace fastpow_detail

// The sRGB curves of the colour conversions in single precision.
[[gnu::always_inline]] inline float srgbDecodeFast(float v) { return fastpow_detail::srgbDecode<false>(v); }
[[gnu::always_inline]] inline float srgbEncodeFast(float v) { return fastpow_detail::srgbEncode<false>(v); }
// The L*a*b* function f(t) less its value 4/29 at t = 0, and the inverse of f taken at
// h + 4/29: so near black, where f is close to 4/29, nothing cancels.
[[gnu::always_inline]] inline float labFShiftedFast(float t) { return fastpow_detail::labFShifted<false>(t); }
[[gnu::always_inline]] inline float labFInvShiftedFast(float h) {
    const float s = h + 0.13793103448275862f;
    const float cube = s * s * s, linear = h * 0.12841854934601665f;
    return pick(h >= 0.06896551724137931f, cube, linear);
}

// The curves on the narrow powers: right wherever the value is at most kNarrowMax (negative
// values, zero and -inf included, which run through the linear pieces); the loops check
// that bound and take the general curves for anything above it or NaN.
[[gnu::always_inline]] inline float srgbDecodeNarrow(float v) { return fastpow_detail::srgbDecode<true>(v); }
[[gnu::always_inline]] inline float srgbEncodeNarrow(float v) { return fastpow_detail::srgbEncode<true>(v); }
[[gnu::always_inline]] inline float labFShiftedNarrow(float t) { return fastpow_detail::labFShifted<true>(t); }
// True for the values the narrow curves take: at most kNarrowMax and not NaN.
[[gnu::always_inline]] inline bool narrowCurveInput(float v) { return v <= kNarrowMax; }

}  // namespace grfx
