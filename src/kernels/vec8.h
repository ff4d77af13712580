#pragma once
// Eight floats at a time, the one eight-lane layer of the kernels. The lanes are the
// compiler's vector types v8f and v8i: arithmetic with scalar operands, comparisons giving
// -1 / 0 lanes and m ? a : b work on them directly. Vec wraps v8f as a value type whose
// operators read like the per-pixel formulas they run; the operations below (table lookups by
// register permutation, explicit fused multiply-adds, the fast base-2 logarithm and power, the
// transposes of interleaved pixels) are written once, on Vec, and take v8f as well.
// kernels/pixel_blocks.h gives the same operations their rdfx names.
//
// Every operation is written in the compiler's vector extensions, not in one instruction set's
// intrinsics: the same source builds for the x86-64 baseline (pairs of SSE2 registers) and,
// in the hot loops marked GW_HOT (platform/simd.h), for AVX2 with FMA, where each operation
// becomes the one instruction it names. No operation rounds differently in the two forms.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernels/fast_pow.h"

namespace grfx::v8 {

typedef float v8f __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));
typedef uint32_t v8u __attribute__((vector_size(32)));

// Eight lanes of a comparison: -1 (all bits set) where it holds, 0 elsewhere.
using Mask = v8i;

struct Vec {
    v8f v;
    Vec() = default;
    Vec(v8f x) : v(x) {}
    Vec(float x) : v(v8f{x, x, x, x, x, x, x, x}) {}
};

// Eight 32-bit integers.
struct Int {
    v8i v;
    Int() = default;
    Int(v8i x) : v(x) {}
    Int(int32_t x) : v(v8i{x, x, x, x, x, x, x, x}) {}
};

[[gnu::always_inline]] inline Vec load(const float* p) {
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store(float* p, Vec a) { std::memcpy(p, &a.v, sizeof a.v); }
[[gnu::always_inline]] inline Int loadInt(const int32_t* p) {
    v8i v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Any of the compiler's vector types from and to memory, and one of n bytes widened lane by
// lane to the n lanes of V.
template <class V, class T>
[[gnu::always_inline]] inline V loadLanes(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class T>
[[gnu::always_inline]] inline void storeLanes(T* p, V v) {
    std::memcpy(p, &v, sizeof v);
}
typedef uint8_t v8b __attribute__((vector_size(8)));
typedef uint8_t v16b __attribute__((vector_size(16)));
template <class V>
[[gnu::always_inline]] inline V widen(const uint8_t* p) {
    constexpr size_t n = sizeof(V) / sizeof(V{}[0]);
    static_assert(n == 8 || n == 16);
    if constexpr (n == 8) return __builtin_convertvector(loadLanes<v8b>(p), V);
    else return __builtin_convertvector(loadLanes<v16b>(p), V);
}

// Lanes of two vectors by constant indices (0-7 a, 8-15 b): the compiler takes the one
// instruction that moves lanes so (unpack, blend, shuffle, lane permutation) where there is one.
template <int... I>
[[gnu::always_inline]] inline v8f lanes(v8f a, v8f b) {
    static_assert(sizeof...(I) == 8);
#ifdef __clang__
    return __builtin_shufflevector(a, b, I...);
#else
    return __builtin_shuffle(a, b, v8i{I...});
#endif
}
// Lanes of a by a constant mask of eight bits: lane i from b where bit i is set.
template <int M>
[[gnu::always_inline]] inline v8f blend(v8f a, v8f b) {
    return lanes<(M & 1 ? 8 : 0), (M & 2 ? 9 : 1), (M & 4 ? 10 : 2), (M & 8 ? 11 : 3), (M & 16 ? 12 : 4),
                 (M & 32 ? 13 : 5), (M & 64 ? 14 : 6), (M & 128 ? 15 : 7)>(a, b);
}
// Within each half of four lanes: its first (second) two lanes of a and b interleaved.
[[gnu::always_inline]] inline v8f unpackLow(v8f a, v8f b) { return lanes<0, 8, 1, 9, 4, 12, 5, 13>(a, b); }
[[gnu::always_inline]] inline v8f unpackHigh(v8f a, v8f b) { return lanes<2, 10, 3, 11, 6, 14, 7, 15>(a, b); }
// Within each half: its first (second) pair of a, then that of b.
[[gnu::always_inline]] inline v8f pairsLow(v8f a, v8f b) { return lanes<0, 1, 8, 9, 4, 5, 12, 13>(a, b); }
[[gnu::always_inline]] inline v8f pairsHigh(v8f a, v8f b) { return lanes<2, 3, 10, 11, 6, 7, 14, 15>(a, b); }
// The first (second) halves of a and b.
[[gnu::always_inline]] inline v8f halvesLow(v8f a, v8f b) { return lanes<0, 1, 2, 3, 8, 9, 10, 11>(a, b); }
[[gnu::always_inline]] inline v8f halvesHigh(v8f a, v8f b) { return lanes<4, 5, 6, 7, 12, 13, 14, 15>(a, b); }
// a[index & 7] lane by lane.
[[gnu::always_inline]] inline v8f permute(v8f a, v8i index) {
#ifdef __clang__  // which has no shuffle by lanes chosen at run time
    v8f r;
    for (int i = 0; i < 8; ++i) r[i] = a[index[i] & 7];
    return r;
#else
    return __builtin_shuffle(a, index);
#endif
}

[[gnu::always_inline]] inline Vec operator+(Vec a, Vec b) { return a.v + b.v; }
[[gnu::always_inline]] inline Vec operator-(Vec a, Vec b) { return a.v - b.v; }
[[gnu::always_inline]] inline Vec operator*(Vec a, Vec b) { return a.v * b.v; }
[[gnu::always_inline]] inline Vec operator/(Vec a, Vec b) { return a.v / b.v; }
[[gnu::always_inline]] inline Vec operator-(Vec a) {
    return std::bit_cast<v8f>(std::bit_cast<v8i>(a.v) ^ std::numeric_limits<int32_t>::min());
}
// a b + c and c - a b, each rounded once (one instruction with FMA, the library's exact fmaf
// without).
[[gnu::always_inline]] inline Vec fma(Vec a, Vec b, Vec c) {
    v8f r;
    for (int i = 0; i < 8; ++i) r[i] = __builtin_fmaf(a.v[i], b.v[i], c.v[i]);
    return r;
}
[[gnu::always_inline]] inline Vec fnma(Vec a, Vec b, Vec c) { return fma(-a, b, c); }

[[gnu::always_inline]] inline Mask operator<(Vec a, Vec b) { return a.v < b.v; }
[[gnu::always_inline]] inline Mask operator<=(Vec a, Vec b) { return a.v <= b.v; }
[[gnu::always_inline]] inline Mask operator>(Vec a, Vec b) { return a.v > b.v; }
[[gnu::always_inline]] inline Mask operator>=(Vec a, Vec b) { return a.v >= b.v; }
[[gnu::always_inline]] inline Mask operator==(Vec a, Vec b) { return a.v == b.v; }
// Lanes where a holds and b does not.
[[gnu::always_inline]] inline Mask andNot(Mask a, Mask b) { return a & ~b; }
// One bit a lane, lane 0 lowest.
[[gnu::always_inline]] inline int bits(Mask a) {
    int r = 0;
    for (int i = 0; i < 8; ++i) r |= int(a[i] < 0) << i;
    return r;
}
// Lanes of a mask as 1 and 0.
[[gnu::always_inline]] inline v8i ones(Mask a) { return -a; }

// c ? a : b lane by lane.
[[gnu::always_inline]] inline Vec select(Mask c, Vec a, Vec b) { return c ? a.v : b.v; }
// a where c holds, else +0.
[[gnu::always_inline]] inline Vec keepWhere(Mask c, Vec a) { return v8f(c & v8i(a.v)); }
// std::min and std::max lane by lane, NaN and signed zeros included: the first argument
// unless the second is strictly smaller (larger), as the minimum and maximum instructions.
[[gnu::always_inline]] inline Vec min(Vec a, Vec b) { return b.v < a.v ? b.v : a.v; }
[[gnu::always_inline]] inline Vec max(Vec a, Vec b) { return b.v > a.v ? b.v : a.v; }
// std::clamp lane by lane (NaN stays NaN).
[[gnu::always_inline]] inline Vec clamp(Vec a, float lo, float hi) {
    return a.v < lo ? Vec(lo).v : (hi < a.v ? Vec(hi).v : a.v);
}
// 0 below 0, 1 above 1, NaN to 0.
[[gnu::always_inline]] inline Vec clampUnit(Vec a) {
    const v8f atLeast0 = a.v > 0.0f ? a.v : Vec(0.0f).v;
    return atLeast0 < 1.0f ? atLeast0 : Vec(1.0f).v;
}
// As an integer mask, which leaves the compiler free to take the constant from memory.
[[gnu::always_inline]] inline Vec abs(Vec a) { return std::bit_cast<v8f>(std::bit_cast<v8i>(a.v) & 0x7fffffff); }
// Lane by lane; each becomes one vector instruction where there is one (the build leaves errno
// alone, so no lane needs the library).
[[gnu::always_inline]] inline Vec sqrt(Vec a) {
    v8f r;
    for (int i = 0; i < 8; ++i) r[i] = __builtin_sqrtf(a.v[i]);
    return r;
}
[[gnu::always_inline]] inline Vec floor(Vec a) {
    v8f r;
    for (int i = 0; i < 8; ++i) r[i] = __builtin_floorf(a.v[i]);
    return r;
}
[[gnu::always_inline]] inline Vec rint(Vec a) {
    v8f r;
    for (int i = 0; i < 8; ++i) r[i] = __builtin_rintf(a.v[i]);
    return r;
}

[[gnu::always_inline]] inline Int bitsOf(Vec a) { return std::bit_cast<v8i>(a.v); }
[[gnu::always_inline]] inline Vec fromBits(Int a) { return std::bit_cast<v8f>(a.v); }
[[gnu::always_inline]] inline Int operator&(Int a, Int b) { return a.v & b.v; }
[[gnu::always_inline]] inline Int operator|(Int a, Int b) { return a.v | b.v; }
[[gnu::always_inline]] inline Int operator+(Int a, Int b) { return a.v + b.v; }
// Logical shifts, zeros shifted in.
template <int N>
[[gnu::always_inline]] inline Int shiftRight(Int a) {
    return std::bit_cast<v8i>(std::bit_cast<v8u>(a.v) >> N);
}
template <int N>
[[gnu::always_inline]] inline Int shiftLeft(Int a) {
    return std::bit_cast<v8i>(std::bit_cast<v8u>(a.v) << N);
}
[[gnu::always_inline]] inline Vec toFloat(Int a) { return __builtin_convertvector(a.v, v8f); }
// Rounded to the nearest integer.
[[gnu::always_inline]] inline Int toInt(Vec a) { return __builtin_convertvector(rint(a).v, v8i); }
// Truncated toward zero.
[[gnu::always_inline]] inline Int truncate(Vec a) { return __builtin_convertvector(a.v, v8i); }

// table[index] lane by lane, from any table.
template <class T>
[[gnu::always_inline]] inline auto gather(const T* table, v8i index) {
    typedef T Lanes __attribute__((vector_size(8 * sizeof(T))));
    Lanes r;
    for (int i = 0; i < 8; ++i) r[i] = table[index[i]];
    return r;
}
// table[index & 7] lane by lane, from eight floats.
[[gnu::always_inline]] inline Vec lookup8(const float* table, Int index) { return permute(load(table).v, index.v); }
// table[index & 15] lane by lane, from sixteen floats.
[[gnu::always_inline]] inline Vec lookup16(const float* table, Int index) {
    const v8f low = permute(load(table).v, index.v), high = permute(load(table + 8).v, index.v);
    return (index.v & 8) != 0 ? high : low;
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
    v8i toR, toG, toB, fromR, fromG, fromB;
    Packed3()
        : toR{0, 3, 6, 1, 4, 7, 2, 5},
          toG{1, 4, 7, 2, 5, 0, 3, 6},
          toB{2, 5, 0, 3, 6, 1, 4, 7},
          fromR{0, 3, 6, 1, 4, 7, 2, 5},
          fromG{5, 0, 3, 6, 1, 4, 7, 2},
          fromB{2, 5, 0, 3, 6, 1, 4, 7} {}
};
// Lanes 0, 3, 6 / 1, 4, 7 / 2, 5 of a vector.
constexpr int kLanes036 = 0x49, kLanes147 = 0x92, kLanes25 = 0x24;

[[gnu::always_inline]] inline void transposeIn3(const Packed3& k, const float* s, Vec& a, Vec& b, Vec& c) {
    const v8f v0 = load(s).v, v1 = load(s + 8).v, v2 = load(s + 16).v;
    // Red sits in lanes 0, 3, 6 of v0, 1, 4, 7 of v1 and 2, 5 of v2; green and blue one lane on.
    const v8f r = blend<kLanes25>(blend<kLanes147>(v0, v1), v2);
    const v8f g = blend<kLanes036>(blend<kLanes25>(v0, v1), v2);
    const v8f bl = blend<kLanes147>(blend<kLanes036>(v0, v1), v2);
    a = permute(r, k.toR);
    b = permute(g, k.toG);
    c = permute(bl, k.toB);
}
[[gnu::always_inline]] inline void transposeOut3(const Packed3& k, Vec a, Vec b, Vec c, float* d) {
    const v8f r = permute(a.v, k.fromR);
    const v8f g = permute(b.v, k.fromG);
    const v8f bl = permute(c.v, k.fromB);
    store(d, blend<kLanes25>(blend<kLanes147>(r, g), bl));
    store(d + 8, blend<kLanes25>(blend<kLanes147>(bl, r), g));
    store(d + 16, blend<kLanes25>(blend<kLanes147>(g, bl), r));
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

// Eight pixels of four floats (32 floats) to four planes, within each half the 4 x 4
// transpose, which leaves pixels 0, 2, 4, 6, 1, 3, 5, 7, then one permutation into pixel
// order; unpack4 keeps three planes, and pack4 writes three back with the fourth float of each
// pixel read and written back unchanged.
[[gnu::always_inline]] inline void transposeIn4(const float* s, Vec& a, Vec& b, Vec& c, Vec& d) {
    const v8i order{0, 4, 1, 5, 2, 6, 3, 7};
    const v8f v0 = load(s).v, v1 = load(s + 8).v, v2 = load(s + 16).v, v3 = load(s + 24).v;
    const v8f lo01 = unpackLow(v0, v1), hi01 = unpackHigh(v0, v1);
    const v8f lo23 = unpackLow(v2, v3), hi23 = unpackHigh(v2, v3);
    a = permute(pairsLow(lo01, lo23), order);
    b = permute(pairsHigh(lo01, lo23), order);
    c = permute(pairsLow(hi01, hi23), order);
    d = permute(pairsHigh(hi01, hi23), order);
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
[[gnu::always_inline]] inline void interleave4Permuted(v8f pa, v8f pb, v8f pc, v8f pd, float* o) {
    const v8f ab0 = unpackLow(pa, pb), ab1 = unpackHigh(pa, pb);
    const v8f cd0 = unpackLow(pc, pd), cd1 = unpackHigh(pc, pd);
    store(o, pairsLow(ab0, cd0));
    store(o + 8, pairsHigh(ab0, cd0));
    store(o + 16, pairsLow(ab1, cd1));
    store(o + 24, pairsHigh(ab1, cd1));
}
// Three planes in registers into eight pixels of four floats at d, the fourth float of each
// pixel read from d and written back unchanged.
[[gnu::always_inline]] inline void transposeOut3Of4(Vec a, Vec b, Vec c, float* d) {
    const v8i order{0, 2, 4, 6, 1, 3, 5, 7};
    const v8f v0 = load(d).v, v1 = load(d + 8).v, v2 = load(d + 16).v, v3 = load(d + 24).v;
    // The fourth floats, in the order the transpose takes them.
    const v8f fourth = pairsHigh(unpackHigh(v0, v1), unpackHigh(v2, v3));
    interleave4Permuted(permute(a.v, order), permute(b.v, order), permute(c.v, order), fourth, d);
}
[[gnu::always_inline]] inline void pack4(const float* a, const float* b, const float* c, float* d) {
    transposeOut3Of4(load(a), load(b), load(c), d);
}

// The same with all four planes written back, from registers in pixel order.
[[gnu::always_inline]] inline void transposeOut4(Vec a, Vec b, Vec c, Vec d, float* o) {
    const v8i order{0, 2, 4, 6, 1, 3, 5, 7};
    interleave4Permuted(permute(a.v, order), permute(b.v, order), permute(c.v, order), permute(d.v, order), o);
}
[[gnu::always_inline]] inline void pack4All(const float* a, const float* b, const float* c, const float* d, float* o) {
    transposeOut4(load(a), load(b), load(c), load(d), o);
}

}  // namespace grfx::v8
