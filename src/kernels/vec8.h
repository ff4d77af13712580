#pragma once
// Eight floats at a time on AVX2 with FMA (the build's baseline), the one eight-lane layer of
// the kernels. The lanes are the compiler's vector types v8f and v8i: arithmetic with scalar
// operands, comparisons giving -1 / 0 lanes and m ? a : b work on them directly. Vec wraps v8f
// as a value type whose operators read like the per-pixel formulas they run; the operations
// below (table lookups by register permutation, explicit fused multiply-adds, the fast base-2
// logarithm and power, the transposes of interleaved pixels) are written once, on Vec, and
// take v8f as well. kernels/pixel_blocks.h gives the same operations their rdfx names.
#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "kernels/fast_pow.h"

namespace grfx::v8 {

typedef float v8f __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));

// Eight lanes of a comparison: -1 (all bits set) where it holds, 0 elsewhere.
using Mask = v8i;

struct Vec {
    v8f v;
    Vec() = default;
    Vec(v8f x) : v(x) {}
    Vec(float x) : v(_mm256_set1_ps(x)) {}
};

// Eight 32-bit integers.
struct Int {
    __m256i v;
    Int() = default;
    Int(__m256i x) : v(x) {}
    Int(int32_t x) : v(_mm256_set1_epi32(x)) {}
};

[[gnu::always_inline]] inline Vec load(const float* p) { return _mm256_loadu_ps(p); }
[[gnu::always_inline]] inline void store(float* p, Vec a) { _mm256_storeu_ps(p, a.v); }

[[gnu::always_inline]] inline Vec operator+(Vec a, Vec b) { return a.v + b.v; }
[[gnu::always_inline]] inline Vec operator-(Vec a, Vec b) { return a.v - b.v; }
[[gnu::always_inline]] inline Vec operator*(Vec a, Vec b) { return a.v * b.v; }
[[gnu::always_inline]] inline Vec operator/(Vec a, Vec b) { return a.v / b.v; }
[[gnu::always_inline]] inline Vec operator-(Vec a) { return _mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f)); }
// a b + c and c - a b, each rounded once.
[[gnu::always_inline]] inline Vec fma(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a.v, b.v, c.v); }
[[gnu::always_inline]] inline Vec fnma(Vec a, Vec b, Vec c) { return _mm256_fnmadd_ps(a.v, b.v, c.v); }

[[gnu::always_inline]] inline Mask operator<(Vec a, Vec b) { return a.v < b.v; }
[[gnu::always_inline]] inline Mask operator<=(Vec a, Vec b) { return a.v <= b.v; }
[[gnu::always_inline]] inline Mask operator>(Vec a, Vec b) { return a.v > b.v; }
[[gnu::always_inline]] inline Mask operator>=(Vec a, Vec b) { return a.v >= b.v; }
[[gnu::always_inline]] inline Mask operator==(Vec a, Vec b) { return a.v == b.v; }
// Lanes where a holds and b does not.
[[gnu::always_inline]] inline Mask andNot(Mask a, Mask b) { return a & ~b; }
// One bit a lane, lane 0 lowest.
[[gnu::always_inline]] inline int bits(Mask a) { return _mm256_movemask_ps(__m256(a)); }
// Lanes of a mask as 1 and 0.
[[gnu::always_inline]] inline v8i ones(Mask a) { return -a; }

// c ? a : b lane by lane.
[[gnu::always_inline]] inline Vec select(Mask c, Vec a, Vec b) { return c ? a.v : b.v; }
// a where c holds, else +0.
[[gnu::always_inline]] inline Vec keepWhere(Mask c, Vec a) { return v8f(c & v8i(a.v)); }
// std::min and std::max lane by lane, NaN and signed zeros included: the first argument
// unless the second is strictly smaller (larger).
[[gnu::always_inline]] inline Vec min(Vec a, Vec b) { return _mm256_min_ps(b.v, a.v); }
[[gnu::always_inline]] inline Vec max(Vec a, Vec b) { return _mm256_max_ps(b.v, a.v); }
// std::clamp lane by lane (NaN stays NaN).
[[gnu::always_inline]] inline Vec clamp(Vec a, float lo, float hi) {
    return a.v < lo ? Vec(lo).v : (hi < a.v ? Vec(hi).v : a.v);
}
// 0 below 0, 1 above 1, NaN to 0.
[[gnu::always_inline]] inline Vec clampUnit(Vec a) {
    return _mm256_min_ps(_mm256_max_ps(a.v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}
// As an integer mask, which leaves the compiler free to take the constant from memory.
[[gnu::always_inline]] inline Vec abs(Vec a) { return std::bit_cast<v8f>(std::bit_cast<v8i>(a.v) & 0x7fffffff); }
[[gnu::always_inline]] inline Vec sqrt(Vec a) { return _mm256_sqrt_ps(a.v); }
[[gnu::always_inline]] inline Vec floor(Vec a) { return _mm256_round_ps(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
[[gnu::always_inline]] inline Vec rint(Vec a) { return _mm256_round_ps(a.v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }

[[gnu::always_inline]] inline Int bitsOf(Vec a) { return _mm256_castps_si256(a.v); }
[[gnu::always_inline]] inline Vec fromBits(Int a) { return _mm256_castsi256_ps(a.v); }
[[gnu::always_inline]] inline Int operator&(Int a, Int b) { return _mm256_and_si256(a.v, b.v); }
[[gnu::always_inline]] inline Int operator|(Int a, Int b) { return _mm256_or_si256(a.v, b.v); }
[[gnu::always_inline]] inline Int operator+(Int a, Int b) { return _mm256_add_epi32(a.v, b.v); }
template <int N>
[[gnu::always_inline]] inline Int shiftRight(Int a) {
    return _mm256_srli_epi32(a.v, N);
}
template <int N>
[[gnu::always_inline]] inline Int shiftLeft(Int a) {
    return _mm256_slli_epi32(a.v, N);
}
[[gnu::always_inline]] inline Vec toFloat(Int a) { return _mm256_cvtepi32_ps(a.v); }
// Rounded to the nearest integer (the values converted are integral).
[[gnu::always_inline]] inline Int toInt(Vec a) { return _mm256_cvtps_epi32(a.v); }

// table[index & 7] lane by lane, from eight floats.
[[gnu::always_inline]] inline Vec lookup8(const float* table, Int index) {
    return _mm256_permutevar8x32_ps(_mm256_load_ps(table), index.v);
}
// table[index & 15] lane by lane, from sixteen floats.
[[gnu::always_inline]] inline Vec lookup16(const float* table, Int index) {
    const __m256 low = _mm256_permutevar8x32_ps(_mm256_load_ps(table), index.v);
    const __m256 high = _mm256_permutevar8x32_ps(_mm256_load_ps(table + 8), index.v);
    // Bit 3 of the index into the sign bit, which the blend reads.
    return _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(index.v, 28)));
}

// grfx::log2Fast and the power of two behind the fast powers, with the same operations in the
// same order, so each lane equals the scalar result. floor by rint keeps the scalar form's
// steps (the same value as floor for every float).
[[gnu::always_inline]] inline Vec floorByRint(Vec x) {
    const v8f r = rint(x).v;
    return r - (r > x.v ? Vec(1.0f).v : Vec(0.0f).v);
}
[[gnu::always_inline]] inline Vec log2Fast(Vec x) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const Mask regular = (x.v > 0.0f) & (x.v < kInf);
    const v8f safe = regular ? x.v : Vec(1.0f).v;
    const Mask tiny = safe < std::numeric_limits<float>::min();
    const v8f xs = tiny ? safe * 16777216.0f : safe;
    const v8i b = std::bit_cast<v8i>(xs);
    const v8f m1 = std::bit_cast<v8f>((b & 0x007fffff) | 0x3f800000);
    const Mask high = m1 > 1.41421356f;
    const v8f e = __builtin_convertvector(((b >> 23) & 0xff) - 127 + ones(high) - 24 * ones(tiny), v8f);
    const v8f m = high ? m1 * 0.5f : m1;
    const v8f sv = (m - 1.0f) / (m + 1.0f);
    const v8f result = e + (2.0f * sv * fastpow_detail::atanhSeries(sv * sv)) * 1.44269504088896f;
    const v8f special = x.v == 0.0f ? Vec(-kInf).v
                                    : (x.v == kInf ? Vec(kInf).v : Vec(std::numeric_limits<float>::quiet_NaN()).v);
    return regular ? result : special;
}
// 2^w 2^k for |w| <= 1/2 and integral k, k + rint(w) limited to [-252, 254].
[[gnu::always_inline]] inline Vec exp2Scaled(Vec w, Vec k) {
    const v8f n = rint(w).v;
    const v8f f = (w.v - n) * 0.693147180559945f;
    const v8f p = fastpow_detail::expSeries(f);
    v8f t = k.v + n;
    t = t < -252.0f ? Vec(-252.0f).v : t;
    t = t > 254.0f ? Vec(254.0f).v : t;
    const v8f t1 = floorByRint(t * 0.5f).v, t2 = t - t1;
    const v8f s1 = std::bit_cast<v8f>((__builtin_convertvector(t1, v8i) + 127) << 23);
    const v8f s2 = std::bit_cast<v8f>((__builtin_convertvector(t2, v8i) + 127) << 23);
    return p * s1 * s2;
}

// Eight interleaved pixels to planes in registers and back.

// Eight pixels of three packed floats (24 floats in three vectors) to three planes and
// back. Each plane comes from one blend of the three vectors (the lanes a channel takes in
// them do not overlap) and one lane permutation.
struct Packed3 {
    __m256i toR, toG, toB, fromR, fromG, fromB;
    Packed3()
        : toR(_mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)),
          toG(_mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)),
          toB(_mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)),
          fromR(_mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)),
          fromG(_mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2)),
          fromB(_mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)) {}
};
// Lanes 0, 3, 6 / 1, 4, 7 / 2, 5 of a vector.
constexpr int kLanes036 = 0x49, kLanes147 = 0x92, kLanes25 = 0x24;

[[gnu::always_inline]] inline void transposeIn3(const Packed3& k, const float* s, Vec& a, Vec& b, Vec& c) {
    const __m256 v0 = _mm256_loadu_ps(s), v1 = _mm256_loadu_ps(s + 8), v2 = _mm256_loadu_ps(s + 16);
    // Red sits in lanes 0, 3, 6 of v0, 1, 4, 7 of v1 and 2, 5 of v2; green and blue one lane on.
    const __m256 r = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes147), v2, kLanes25);
    const __m256 g = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes25), v2, kLanes036);
    const __m256 bl = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes036), v2, kLanes147);
    a = _mm256_permutevar8x32_ps(r, k.toR);
    b = _mm256_permutevar8x32_ps(g, k.toG);
    c = _mm256_permutevar8x32_ps(bl, k.toB);
}
[[gnu::always_inline]] inline void transposeOut3(const Packed3& k, Vec a, Vec b, Vec c, float* d) {
    const __m256 r = _mm256_permutevar8x32_ps(a.v, k.fromR);
    const __m256 g = _mm256_permutevar8x32_ps(b.v, k.fromG);
    const __m256 bl = _mm256_permutevar8x32_ps(c.v, k.fromB);
    _mm256_storeu_ps(d, _mm256_blend_ps(_mm256_blend_ps(r, g, kLanes147), bl, kLanes25));
    _mm256_storeu_ps(d + 8, _mm256_blend_ps(_mm256_blend_ps(bl, r, kLanes147), g, kLanes25));
    _mm256_storeu_ps(d + 16, _mm256_blend_ps(_mm256_blend_ps(g, bl, kLanes147), r, kLanes25));
}
[[gnu::always_inline]] inline void unpack3(const Packed3& k, const float* s, float* a, float* b, float* c) {
    Vec ra, rb, rc;
    transposeIn3(k, s, ra, rb, rc);
    store(a, ra);
    store(b, rb);
    store(c, rc);
}
[[gnu::always_inline]] inline void pack3(const Packed3& k, const float* a, const float* b, const float* c, float* d) {
    transposeOut3(k, load(a), load(b), load(c), d);
}

// Eight pixels of four floats (32 floats) to four planes, within each 128-bit half the 4 x 4
// transpose, which leaves pixels 0, 2, 4, 6, 1, 3, 5, 7, then one permutation into pixel
// order; unpack4 keeps three planes, and pack4 writes three back with the fourth float of each
// pixel read and written back unchanged.
[[gnu::always_inline]] inline void transposeIn4(const float* s, Vec& a, Vec& b, Vec& c, Vec& d) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256 v0 = _mm256_loadu_ps(s), v1 = _mm256_loadu_ps(s + 8), v2 = _mm256_loadu_ps(s + 16),
                 v3 = _mm256_loadu_ps(s + 24);
    const __m256d lo01 = _mm256_castps_pd(_mm256_unpacklo_ps(v0, v1)), hi01 = _mm256_castps_pd(_mm256_unpackhi_ps(v0, v1));
    const __m256d lo23 = _mm256_castps_pd(_mm256_unpacklo_ps(v2, v3)), hi23 = _mm256_castps_pd(_mm256_unpackhi_ps(v2, v3));
    a = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpacklo_pd(lo01, lo23)), order);
    b = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpackhi_pd(lo01, lo23)), order);
    c = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpacklo_pd(hi01, hi23)), order);
    d = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpackhi_pd(hi01, hi23)), order);
}
[[gnu::always_inline]] inline void unpack4All(const float* s, float* a, float* b, float* c, float* d) {
    Vec ra, rb, rc, rd;
    transposeIn4(s, ra, rb, rc, rd);
    store(a, ra);
    store(b, rb);
    store(c, rc);
    store(d, rd);
}
[[gnu::always_inline]] inline void unpack4(const float* s, float* a, float* b, float* c) {
    alignas(32) float unused[8];
    unpack4All(s, a, b, c, unused);
}
// Eight pixels of four floats into o from four planes already in the order (0 2 4 6 1 3 5 7).
[[gnu::always_inline]] inline void interleave4Permuted(__m256 pa, __m256 pb, __m256 pc, __m256 pd, float* o) {
    const __m256d ab0 = _mm256_castps_pd(_mm256_unpacklo_ps(pa, pb)), ab1 = _mm256_castps_pd(_mm256_unpackhi_ps(pa, pb));
    const __m256d cd0 = _mm256_castps_pd(_mm256_unpacklo_ps(pc, pd)), cd1 = _mm256_castps_pd(_mm256_unpackhi_ps(pc, pd));
    _mm256_storeu_ps(o, _mm256_castpd_ps(_mm256_unpacklo_pd(ab0, cd0)));
    _mm256_storeu_ps(o + 8, _mm256_castpd_ps(_mm256_unpackhi_pd(ab0, cd0)));
    _mm256_storeu_ps(o + 16, _mm256_castpd_ps(_mm256_unpacklo_pd(ab1, cd1)));
    _mm256_storeu_ps(o + 24, _mm256_castpd_ps(_mm256_unpackhi_pd(ab1, cd1)));
}
// Three planes in registers into eight pixels of four floats at d, the fourth float of each
// pixel read from d and written back unchanged.
[[gnu::always_inline]] inline void transposeOut3Of4(Vec a, Vec b, Vec c, float* d) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256 v0 = _mm256_loadu_ps(d), v1 = _mm256_loadu_ps(d + 8), v2 = _mm256_loadu_ps(d + 16),
                 v3 = _mm256_loadu_ps(d + 24);
    // The fourth floats, in the order the transpose takes them.
    const __m256 fourth = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(_mm256_unpackhi_ps(v0, v1)),
                                                              _mm256_castps_pd(_mm256_unpackhi_ps(v2, v3))));
    interleave4Permuted(_mm256_permutevar8x32_ps(a.v, order), _mm256_permutevar8x32_ps(b.v, order),
                        _mm256_permutevar8x32_ps(c.v, order), fourth, d);
}
[[gnu::always_inline]] inline void pack4(const float* a, const float* b, const float* c, float* d) {
    transposeOut3Of4(load(a), load(b), load(c), d);
}

// The same with all four planes written back, from registers in pixel order.
[[gnu::always_inline]] inline void transposeOut4(Vec a, Vec b, Vec c, Vec d, float* o) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    interleave4Permuted(_mm256_permutevar8x32_ps(a.v, order), _mm256_permutevar8x32_ps(b.v, order),
                        _mm256_permutevar8x32_ps(c.v, order), _mm256_permutevar8x32_ps(d.v, order), o);
}
[[gnu::always_inline]] inline void pack4All(const float* a, const float* b, const float* c, const float* d, float* o) {
    transposeOut4(load(a), load(b), load(c), load(d), o);
}

}  // namespace grfx::v8
