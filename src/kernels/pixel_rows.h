#pragma once
// Runs a per-colour function over a row of interleaved pixels in blocks: each block is
// copied into three planes, converted there (a loop the compiler vectorises when fn is
// inline and branch-free) and written back. src and dst may be the same row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace grfx {

namespace pixel_rows_detail {
constexpr size_t kBlock = 256;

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

[[gnu::always_inline]] inline void unpack3(const Packed3& k, const float* s, float* a, float* b, float* c) {
    const __m256 v0 = _mm256_loadu_ps(s), v1 = _mm256_loadu_ps(s + 8), v2 = _mm256_loadu_ps(s + 16);
    // Red sits in lanes 0, 3, 6 of v0, 1, 4, 7 of v1 and 2, 5 of v2; green and blue one lane on.
    const __m256 r = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes147), v2, kLanes25);
    const __m256 g = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes25), v2, kLanes036);
    const __m256 bl = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes036), v2, kLanes147);
    _mm256_storeu_ps(a, _mm256_permutevar8x32_ps(r, k.toR));
    _mm256_storeu_ps(b, _mm256_permutevar8x32_ps(g, k.toG));
    _mm256_storeu_ps(c, _mm256_permutevar8x32_ps(bl, k.toB));
}
[[gnu::always_inline]] inline void pack3(const Packed3& k, const float* a, const float* b, const float* c, float* d) {
    const __m256 r = _mm256_permutevar8x32_ps(_mm256_loadu_ps(a), k.fromR);
    const __m256 g = _mm256_permutevar8x32_ps(_mm256_loadu_ps(b), k.fromG);
    const __m256 bl = _mm256_permutevar8x32_ps(_mm256_loadu_ps(c), k.fromB);
    _mm256_storeu_ps(d, _mm256_blend_ps(_mm256_blend_ps(r, g, kLanes147), bl, kLanes25));
    _mm256_storeu_ps(d + 8, _mm256_blend_ps(_mm256_blend_ps(bl, r, kLanes147), g, kLanes25));
    _mm256_storeu_ps(d + 16, _mm256_blend_ps(_mm256_blend_ps(g, bl, kLanes147), r, kLanes25));
}

// Eight pixels of four floats (32 floats) to four planes, within each 128-bit half the 4 x 4
// transpose, which leaves pixels 0, 2, 4, 6, 1, 3, 5, 7, then one permutation into pixel
// order; unpack4 keeps three planes, and pack4 writes three back with the fourth float of each
// pixel read and written back unchanged.
[[gnu::always_inline]] inline void unpack4All(const float* s, float* a, float* b, float* c, float* d) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256 v0 = _mm256_loadu_ps(s), v1 = _mm256_loadu_ps(s + 8), v2 = _mm256_loadu_ps(s + 16),
                 v3 = _mm256_loadu_ps(s + 24);
    const __m256d lo01 = _mm256_castps_pd(_mm256_unpacklo_ps(v0, v1)), hi01 = _mm256_castps_pd(_mm256_unpackhi_ps(v0, v1));
    const __m256d lo23 = _mm256_castps_pd(_mm256_unpacklo_ps(v2, v3)), hi23 = _mm256_castps_pd(_mm256_unpackhi_ps(v2, v3));
    _mm256_storeu_ps(a, _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpacklo_pd(lo01, lo23)), order));
    _mm256_storeu_ps(b, _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpackhi_pd(lo01, lo23)), order));
    _mm256_storeu_ps(c, _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpacklo_pd(hi01, hi23)), order));
    _mm256_storeu_ps(d, _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpackhi_pd(hi01, hi23)), order));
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
[[gnu::always_inline]] inline void pack4(const float* a, const float* b, const float* c, float* d) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256 v0 = _mm256_loadu_ps(d), v1 = _mm256_loadu_ps(d + 8), v2 = _mm256_loadu_ps(d + 16),
                 v3 = _mm256_loadu_ps(d + 24);
    // The fourth floats, in the order the transpose takes them.
    const __m256 fourth = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(_mm256_unpackhi_ps(v0, v1)),
                                                              _mm256_castps_pd(_mm256_unpackhi_ps(v2, v3))));
    interleave4Permuted(_mm256_permutevar8x32_ps(_mm256_loadu_ps(a), order),
                        _mm256_permutevar8x32_ps(_mm256_loadu_ps(b), order),
                        _mm256_permutevar8x32_ps(_mm256_loadu_ps(c), order), fourth, d);
}

// The same with all four planes written back.
[[gnu::always_inline]] inline void pack4All(const float* a, const float* b, const float* c, const float* d, float* o) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    interleave4Permuted(_mm256_permutevar8x32_ps(_mm256_loadu_ps(a), order),
                        _mm256_permutevar8x32_ps(_mm256_loadu_ps(b), order),
                        _mm256_permutevar8x32_ps(_mm256_loadu_ps(c), order),
                        _mm256_permutevar8x32_ps(_mm256_loadu_ps(d), order), o);
}

// How many of the first n pixels go through the eight-pixel forms. With four floats a pixel
// the last group's loads reach the first float of the pixel after it, so that pixel must be
// one of the n.
template <size_t Stride>
constexpr size_t vectorPixels(size_t n) {
    if constexpr (Stride == 3) return n / 8 * 8;
    if constexpr (Stride == 4) return n > 0 ? (n - 1) / 8 * 8 : 0;
    return 0;
}

// The first n colours from src into three planes; the rest of the block zero, so that the
// loops over it need no remainder and vectorise at -O2.
template <size_t Stride>
inline void gather(const float* s, size_t n, float* a, float* b, float* c) {
    size_t i = 0;
    if constexpr (Stride == 3) {
        static const Packed3 k;
        for (; i < vectorPixels<3>(n); i += 8) unpack3(k, s + i * 3, a + i, b + i, c + i);
    } else if constexpr (Stride == 4) {
        for (; i < vectorPixels<4>(n); i += 8) unpack4(s + i * 4, a + i, b + i, c + i);
    }
    for (; i < n; ++i) {
        a[i] = s[i * Stride];
        b[i] = s[i * Stride + 1];
        c[i] = s[i * Stride + 2];
    }
    for (size_t j = n; j < kBlock; ++j) a[j] = b[j] = c[j] = 0.0f;
}
template <size_t Stride>
inline void scatter(const float* a, const float* b, const float* c, size_t n, float* d) {
    size_t i = 0;
    if constexpr (Stride == 3) {
        static const Packed3 k;
        for (; i < vectorPixels<3>(n); i += 8) pack3(k, a + i, b + i, c + i, d + i * 3);
    } else if constexpr (Stride == 4) {
        for (; i < vectorPixels<4>(n); i += 8) pack4(a + i, b + i, c + i, d + i * 4);
    }
    for (; i < n; ++i) {
        d[i * Stride] = a[i];
        d[i * Stride + 1] = b[i];
        d[i * Stride + 2] = c[i];
    }
}
}  // namespace pixel_rows_detail

// fn(c0, c1, c2) converts one colour in place (float references). The three converted
// channels start at src and dst; Stride is the number of floats per pixel; the other
// channels of dst keep their values (with four floats a pixel they may be read and written
// back unchanged).
template <size_t Stride, class Fn>
inline void convertPixelRow(const float* src, float* dst, size_t count, Fn&& fn) {
    static_assert(Stride >= 3, "three channels a pixel at least");
    using namespace pixel_rows_detail;
    alignas(32) float a[kBlock], b[kBlock], c[kBlock];
    for (size_t start = 0; start < count; start += kBlock) {
        const size_t n = std::min(kBlock, count - start);
        gather<Stride>(src + start * Stride, n, a, b, c);
        for (size_t i = 0; i < kBlock; ++i) fn(a[i], b[i], c[i]);
        scatter<Stride>(a, b, c, n, dst + start * Stride);
    }
}

// As convertPixelRow with two forms of the conversion: fast(c0, c1, c2) converts a colour and
// returns true when the colour lay inside the range it handles; a colour outside it is
// converted again, from its source values, by exact. Each colour's result depends on that
// colour alone, never on its neighbours in the block.
template <size_t Stride, class Fast, class Exact>
inline void convertPixelRow(const float* src, float* dst, size_t count, Fast&& fast, Exact&& exact) {
    static_assert(Stride >= 3, "three channels a pixel at least");
    using namespace pixel_rows_detail;
    alignas(32) float a[kBlock], b[kBlock], c[kBlock];
    alignas(32) int32_t outside[kBlock];
    for (size_t start = 0; start < count; start += kBlock) {
        const size_t n = std::min(kBlock, count - start);
        const float* s = src + start * Stride;
        gather<Stride>(s, n, a, b, c);
        int32_t any = 0;
        for (size_t i = 0; i < kBlock; ++i) {
            outside[i] = int32_t(!fast(a[i], b[i], c[i]));
            any |= outside[i];
        }
        if (any)
            for (size_t i = 0; i < n; ++i)
                if (outside[i]) {
                    a[i] = s[i * Stride];
                    b[i] = s[i * Stride + 1];
                    c[i] = s[i * Stride + 2];
                    exact(a[i], b[i], c[i]);
                }
        scatter<Stride>(a, b, c, n, dst + start * Stride);
    }
}

// fn(a, r, g, b) converts one four-float pixel in place, all four channels; src and dst may
// be the same pixels. Blocks of planes as convertPixelRow, so a branch-free fn vectorises.
template <class Fn>
inline void convertArgbRow(const float* src, float* dst, size_t count, Fn&& fn) {
    using namespace pixel_rows_detail;
    alignas(32) float a[kBlock], r[kBlock], g[kBlock], b[kBlock];
    for (size_t start = 0; start < count; start += kBlock) {
        const size_t n = std::min(kBlock, count - start);
        const float* s = src + start * 4;
        float* d = dst + start * 4;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) unpack4All(s + i * 4, a + i, r + i, g + i, b + i);
        for (; i < n; ++i) a[i] = s[i * 4], r[i] = s[i * 4 + 1], g[i] = s[i * 4 + 2], b[i] = s[i * 4 + 3];
        for (size_t j = n; j < kBlock; ++j) a[j] = r[j] = g[j] = b[j] = 0.0f;
        for (size_t j = 0; j < kBlock; ++j) fn(a[j], r[j], g[j], b[j]);
        for (i = 0; i + 8 <= n; i += 8) pack4All(a + i, r + i, g + i, b + i, d + i * 4);
        for (; i < n; ++i) d[i * 4] = a[i], d[i * 4 + 1] = r[i], d[i * 4 + 2] = g[i], d[i * 4 + 3] = b[i];
    }
}

// A 3 x 3 matrix in single precision, applied to a colour in place.
struct Matrix3f {
    float m[3][3];
};
inline Matrix3f toMatrix3f(const double (&d)[3][3]) {
    Matrix3f f{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) f.m[r][c] = float(d[r][c]);
    return f;
}
// a b diag(s0, s1, s2), taken in double and rounded once.
inline Matrix3f productToMatrix3f(const double (&a)[3][3], const double (&b)[3][3], double s0 = 1.0, double s1 = 1.0,
                                  double s2 = 1.0) {
    const double s[3] = {s0, s1, s2};
    Matrix3f f{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) f.m[r][c] = float((a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c]) * s[c]);
    return f;
}
[[gnu::always_inline]] inline void mulInPlace(const Matrix3f& M, float& a, float& b, float& c) {
    const float x = a, y = b, z = c;
    a = M.m[0][0] * x + M.m[0][1] * y + M.m[0][2] * z;
    b = M.m[1][0] * x + M.m[1][1] * y + M.m[1][2] * z;
    c = M.m[2][0] * x + M.m[2][1] * y + M.m[2][2] * z;
}

}  // namespace grfx
