#pragma once
// Eight floats at a time on AVX2 with FMA (the build's baseline): a value type whose operators
// read like the per-pixel formulas they run, for loops the compiler would not vectorise on its
// own (table lookups by register permutation, explicit fused multiply-adds).
#include <immintrin.h>

#include <cstdint>

namespace grfx::v8 {

// Eight lanes of a comparison: all bits set where it holds.
struct Mask {
    __m256 m;
};

struct Vec {
    __m256 v;
    Vec() = default;
    Vec(__m256 x) : v(x) {}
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

[[gnu::always_inline]] inline Vec operator+(Vec a, Vec b) { return _mm256_add_ps(a.v, b.v); }
[[gnu::always_inline]] inline Vec operator-(Vec a, Vec b) { return _mm256_sub_ps(a.v, b.v); }
[[gnu::always_inline]] inline Vec operator*(Vec a, Vec b) { return _mm256_mul_ps(a.v, b.v); }
[[gnu::always_inline]] inline Vec operator/(Vec a, Vec b) { return _mm256_div_ps(a.v, b.v); }
[[gnu::always_inline]] inline Vec operator-(Vec a) { return _mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f)); }
// a b + c and c - a b, each rounded once.
[[gnu::always_inline]] inline Vec fma(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a.v, b.v, c.v); }
[[gnu::always_inline]] inline Vec fnma(Vec a, Vec b, Vec c) { return _mm256_fnmadd_ps(a.v, b.v, c.v); }

[[gnu::always_inline]] inline Mask operator<(Vec a, Vec b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
[[gnu::always_inline]] inline Mask operator<=(Vec a, Vec b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
[[gnu::always_inline]] inline Mask operator>(Vec a, Vec b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
[[gnu::always_inline]] inline Mask operator>=(Vec a, Vec b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
[[gnu::always_inline]] inline Mask operator==(Vec a, Vec b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
[[gnu::always_inline]] inline Mask operator&(Mask a, Mask b) { return {_mm256_and_ps(a.m, b.m)}; }
[[gnu::always_inline]] inline Mask operator|(Mask a, Mask b) { return {_mm256_or_ps(a.m, b.m)}; }
// Lanes where a holds and b does not.
[[gnu::always_inline]] inline Mask andNot(Mask a, Mask b) { return {_mm256_andnot_ps(b.m, a.m)}; }
// One bit a lane, lane 0 lowest.
[[gnu::always_inline]] inline int bits(Mask a) { return _mm256_movemask_ps(a.m); }

// c ? a : b lane by lane.
[[gnu::always_inline]] inline Vec select(Mask c, Vec a, Vec b) { return _mm256_blendv_ps(b.v, a.v, c.m); }
// a where c holds, else +0.
[[gnu::always_inline]] inline Vec keepWhere(Mask c, Vec a) { return _mm256_and_ps(c.m, a.v); }
// std::min and std::max lane by lane, NaN and signed zeros included: the first argument
// unless the second is strictly smaller (larger).
[[gnu::always_inline]] inline Vec min(Vec a, Vec b) { return _mm256_min_ps(b.v, a.v); }
[[gnu::always_inline]] inline Vec max(Vec a, Vec b) { return _mm256_max_ps(b.v, a.v); }
[[gnu::always_inline]] inline Vec abs(Vec a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v); }
[[gnu::always_inline]] inline Vec floor(Vec a) { return _mm256_round_ps(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
[[gnu::always_inline]] inline Vec rint(Vec a) { return _mm256_round_ps(a.v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
// 0 below 0, 1 above 1, NaN to 0.
[[gnu::always_inline]] inline Vec clampUnit(Vec a) {
    return _mm256_min_ps(_mm256_max_ps(a.v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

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

}  // namespace grfx::v8
