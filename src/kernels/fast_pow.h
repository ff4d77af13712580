#pragma once
// Powers with a fixed rational exponent and base-2 logarithms in single precision, without a
// call into libm, written branch-free so that a loop over pixels vectorises. Both stay within
// a relative (for the logarithm: absolute) error of 1e-6 of the exact value wherever the
// exact value is a normal float; the sRGB and L*a*b* curves built on them stay within 2e-6.
#include <bit>
#include <cstdint>
#include <limits>

namespace grfx {

namespace fastpow_detail {

// x = 2^e * m with m in [sqrt(1/2), sqrt(2)), for finite x > 0 (subnormals included).
// Returns m; e is exact.
inline float split(float x, float* e) {
    const bool tiny = x < std::numeric_limits<float>::min();
    const float xs = tiny ? x * 16777216.0f : x;  // 2^24 brings a subnormal into range
    const int32_t bits = std::bit_cast<int32_t>(xs);
    const float m1 = std::bit_cast<float>((bits & 0x007fffff) | 0x3f800000);  // [1, 2)
    const bool high = m1 > 1.41421356f;
    *e = float(((bits >> 23) & 0xff) - 127) + (high ? 1.0f : 0.0f) - (tiny ? 24.0f : 0.0f);
    return high ? m1 * 0.5f : m1;
}

// ln(m) for m in [sqrt(1/2), sqrt(2)): 2 atanh(s) with s = (m - 1)/(m + 1), |s| <= 0.1716;
// the series to s^9 leaves out less than 4e-10.
inline float lnMantissa(float m) {
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float series = 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
    return 2.0f * s * series;
}

// 2^w for |w| <= 4 on finite input: 2^n times the Taylor series of e^(f ln 2) to degree 7
// on f in [-1/2, 1/2] (truncation below 6e-9), times 2^k for an integral k in [-252, 254].
inline float exp2Scaled(float w, float k) {
    const float n = __builtin_rintf(w);
    const float f = (w - n) * 0.693147180559945f;
    const float p =
        1.0f +
        f * (1.0f +
             f * (1.0f / 2 +
                  f * (1.0f / 6 +
                       f * (1.0f / 24 + f * (1.0f / 120 + f * (1.0f / 720 + f * (1.0f / 5040)))))));
    float t = k + n;
    t = t < -252.0f ? -252.0f : (t > 254.0f ? 254.0f : t);
    // Two factors, each a normal power of two, so that overflow gives inf and underflow 0.
    const float t1 = __builtin_floorf(t * 0.5f), t2 = t - t1;
    const float s1 = std::bit_cast<float>((int32_t(t1) + 127) << 23);
    const float s2 = std::bit_cast<float>((int32_t(t2) + 127) << 23);
    return p * s1 * s2;
}

}  // namespace fastpow_detail

// x^(Num/Den) for 0 < Num, Den <= 12. x = +0 gives 0, +inf gives inf, NaN and negative x
// give NaN.
template <int Num, int Den>
inline float powRatio(float x) {
    static_assert(Num > 0 && Den > 0 && Num <= 12 && Den <= 12, "small positive exponent ratio");
    using namespace fastpow_detail;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const bool regular = x > 0.0f && x < kInf;
    const float safe = regular ? x : 1.0f;
    float e;
    const float m = split(safe, &e);
    // e·Num/Den = q + r/Den exactly: q integral, r in 0..Den-1 (all exact in float).
    const float en = e * float(Num);
    const float q = __builtin_floorf(en / float(Den));
    const float r = en - q * float(Den);
    const float w = r / float(Den) + lnMantissa(m) * (float(Num) / float(Den) * 1.44269504088896f);
    const float result = exp2Scaled(w, q);
    return regular ? result : (x == 0.0f ? 0.0f : (x == kInf ? kInf : std::numeric_limits<float>::quiet_NaN()));
}

// log2(x); x = +0 gives -inf, +inf gives inf, NaN and negative x give NaN. Absolute error
// below 1e-6 (the exponent part is exact).
inline float log2Fast(float x) {
    using namespace fastpow_detail;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const bool regular = x > 0.0f && x < kInf;
    float e;
    const float m = split(regular ? x : 1.0f, &e);
    const float result = e + lnMantissa(m) * 1.44269504088896f;
    return regular ? result
                   : (x == 0.0f ? -kInf : (x == kInf ? kInf : std::numeric_limits<float>::quiet_NaN()));
}

// The sRGB curves of the colour conversions in single precision.
inline float srgbDecodeFast(float v) {
    const float t = (v + 0.055f) / 1.055f;
    return v <= 0.0404482362771076f ? v / 12.92f : powRatio<12, 5>(t);
}
inline float srgbEncodeFast(float v) {
    return v <= 0.0031306684425005883f ? 12.92f * v : 1.055f * powRatio<5, 12>(v) - 0.055f;
}
// The L*a*b* function f(t) less its value 4/29 at t = 0, and the inverse of f taken at
// h + 4/29: so near black, where f is close to 4/29, nothing cancels.
inline float labFShiftedFast(float t) {
    return t >= 0.008856451679035631f ? powRatio<1, 3>(t) - 0.13793103448275862f : 7.787037037037037f * t;
}
inline float labFInvShiftedFast(float h) {
    const float s = h + 0.13793103448275862f;
    return h >= 0.06896551724137931f ? s * s * s : h * 0.12841854934601665f;
}

}  // namespace grfx
