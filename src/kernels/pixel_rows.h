#pragma once
// Runs a per-colour function over a row of interleaved pixels: either in blocks copied into
// three planes, converted there (a loop the compiler vectorises when fn is inline and
// branch-free) and written back, or eight pixels at a time transposed into registers for
// functions written on v8::Vec. src and dst may be the same row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "kernels/vec8.h"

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

// The three planes of eight pixels in registers, and back.
[[gnu::always_inline]] inline void transposeIn3(const Packed3& k, const float* s, __m256& a, __m256& b, __m256& c) {
    const __m256 v0 = _mm256_loadu_ps(s), v1 = _mm256_loadu_ps(s + 8), v2 = _mm256_loadu_ps(s + 16);
    // Red sits in lanes 0, 3, 6 of v0, 1, 4, 7 of v1 and 2, 5 of v2; green and blue one lane on.
    const __m256 r = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes147), v2, kLanes25);
    const __m256 g = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes25), v2, kLanes036);
    const __m256 bl = _mm256_blend_ps(_mm256_blend_ps(v0, v1, kLanes036), v2, kLanes147);
    a = _mm256_permutevar8x32_ps(r, k.toR);
    b = _mm256_permutevar8x32_ps(g, k.toG);
    c = _mm256_permutevar8x32_ps(bl, k.toB);
}
[[gnu::always_inline]] inline void transposeOut3(const Packed3& k, __m256 a, __m256 b, __m256 c, float* d) {
    const __m256 r = _mm256_permutevar8x32_ps(a, k.fromR);
    const __m256 g = _mm256_permutevar8x32_ps(b, k.fromG);
    const __m256 bl = _mm256_permutevar8x32_ps(c, k.fromB);
    _mm256_storeu_ps(d, _mm256_blend_ps(_mm256_blend_ps(r, g, kLanes147), bl, kLanes25));
    _mm256_storeu_ps(d + 8, _mm256_blend_ps(_mm256_blend_ps(bl, r, kLanes147), g, kLanes25));
    _mm256_storeu_ps(d + 16, _mm256_blend_ps(_mm256_blend_ps(g, bl, kLanes147), r, kLanes25));
}
[[gnu::always_inline]] inline void unpack3(const Packed3& k, const float* s, float* a, float* b, float* c) {
    __m256 ra, rb, rc;
    transposeIn3(k, s, ra, rb, rc);
    _mm256_storeu_ps(a, ra);
    _mm256_storeu_ps(b, rb);
    _mm256_storeu_ps(c, rc);
}
[[gnu::always_inline]] inline void pack3(const Packed3& k, const float* a, const float* b, const float* c, float* d) {
    transposeOut3(k, _mm256_loadu_ps(a), _mm256_loadu_ps(b), _mm256_loadu_ps(c), d);
}

// Eight pixels of four floats (32 floats) to four planes, within each 128-bit half the 4 x 4
// transpose, which leaves pixels 0, 2, 4, 6, 1, 3, 5, 7, then one permutation into pixel
// order; unpack4 keeps three planes, and pack4 writes three back with the fourth float of each
// pixel read and written back unchanged.
[[gnu::always_inline]] inline void transposeIn4(const float* s, __m256& a, __m256& b, __m256& c, __m256& d) {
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
    __m256 ra, rb, rc, rd;
    transposeIn4(s, ra, rb, rc, rd);
    _mm256_storeu_ps(a, ra);
    _mm256_storeu_ps(b, rb);
    _mm256_storeu_ps(c, rc);
    _mm256_storeu_ps(d, rd);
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
[[gnu::always_inline]] inline void transposeOut3Of4(__m256 a, __m256 b, __m256 c, float* d) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256 v0 = _mm256_loadu_ps(d), v1 = _mm256_loadu_ps(d + 8), v2 = _mm256_loadu_ps(d + 16),
                 v3 = _mm256_loadu_ps(d + 24);
    // The fourth floats, in the order the transpose takes them.
    const __m256 fourth = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(_mm256_unpackhi_ps(v0, v1)),
                                                              _mm256_castps_pd(_mm256_unpackhi_ps(v2, v3))));
    interleave4Permuted(_mm256_permutevar8x32_ps(a, order), _mm256_permutevar8x32_ps(b, order),
                        _mm256_permutevar8x32_ps(c, order), fourth, d);
}
[[gnu::always_inline]] inline void pack4(const float* a, const float* b, const float* c, float* d) {
    transposeOut3Of4(_mm256_loadu_ps(a), _mm256_loadu_ps(b), _mm256_loadu_ps(c), d);
}

// The same with all four planes written back, from registers in pixel order.
[[gnu::always_inline]] inline void transposeOut4(__m256 a, __m256 b, __m256 c, __m256 d, float* o) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    interleave4Permuted(_mm256_permutevar8x32_ps(a, order), _mm256_permutevar8x32_ps(b, order),
                        _mm256_permutevar8x32_ps(c, order), _mm256_permutevar8x32_ps(d, order), o);
}
[[gnu::always_inline]] inline void pack4All(const float* a, const float* b, const float* c, const float* d, float* o) {
    transposeOut4(_mm256_loadu_ps(a), _mm256_loadu_ps(b), _mm256_loadu_ps(c), _mm256_loadu_ps(d), o);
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

// As convertPixelRow with the conversions written on eight colours at a time (v8::Vec
// references): fast(c0, c1, c2) converts eight colours and returns the mask of those inside
// the range it handles; each colour outside it is converted again, from its source values, by
// exact(c0, c1, c2) on floats. Each colour's result depends on that colour alone.
template <size_t Stride, class Fast, class Exact>
inline void convertPixelRow8(const float* src, float* dst, size_t count, Fast&& fast, Exact&& exact) {
    static_assert(Stride >= 3, "three channels a pixel at least");
    using namespace pixel_rows_detail;
    using v8::Vec;
    // Eight colours or fewer through planes in memory: the groups the register forms do not
    // take, and the colours of a group that need the exact form.
    auto throughPlanes = [&](const float* s, float* d, size_t n, float (&p)[3][8], int handled) {
        for (size_t i = 0; i < n; ++i)
            if (!((handled >> i) & 1)) {
                p[0][i] = s[i * Stride];
                p[1][i] = s[i * Stride + 1];
                p[2][i] = s[i * Stride + 2];
                exact(p[0][i], p[1][i], p[2][i]);
            }
        if (d)
            for (size_t i = 0; i < n; ++i) {
                d[i * Stride] = p[0][i];
                d[i * Stride + 1] = p[1][i];
                d[i * Stride + 2] = p[2][i];
            }
    };
    size_t i = 0;
    if constexpr (Stride == 3 || Stride == 4) {
        static const Packed3 k;
        for (; i < vectorPixels<Stride>(count); i += 8) {
            const float* s = src + i * Stride;
            float* d = dst + i * Stride;
            __m256 a, b, c;
            if constexpr (Stride == 3) {
                transposeIn3(k, s, a, b, c);
            } else {
                __m256 unused;
                transposeIn4(s, a, b, c, unused);
            }
            Vec va = a, vb = b, vc = c;
            const int handled = v8::bits(fast(va, vb, vc));
            if (handled != 0xff) {
                alignas(32) float p[3][8];
                v8::store(p[0], va), v8::store(p[1], vb), v8::store(p[2], vc);
                throughPlanes(s, nullptr, 8, p, handled);
                va = v8::load(p[0]), vb = v8::load(p[1]), vc = v8::load(p[2]);
            }
            if constexpr (Stride == 3)
                transposeOut3(k, va.v, vb.v, vc.v, d);
            else
                transposeOut3Of4(va.v, vb.v, vc.v, d);
        }
    }
    for (; i < count; i += 8) {
        const size_t n = std::min<size_t>(8, count - i);
        const float* s = src + i * Stride;
        alignas(32) float p[3][8] = {};
        for (size_t j = 0; j < n; ++j) p[0][j] = s[j * Stride], p[1][j] = s[j * Stride + 1], p[2][j] = s[j * Stride + 2];
        Vec va = v8::load(p[0]), vb = v8::load(p[1]), vc = v8::load(p[2]);
        const int handled = v8::bits(fast(va, vb, vc));
        v8::store(p[0], va), v8::store(p[1], vb), v8::store(p[2], vc);
        throughPlanes(s, dst + i * Stride, n, p, handled);
    }
}

// fn(a, r, g, b) converts eight four-float pixels in place (v8::Vec references, all four
// channels); src and dst may be the same pixels.
template <class Fn>
inline void convertArgbRow(const float* src, float* dst, size_t count, Fn&& fn) {
    using namespace pixel_rows_detail;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 a, r, g, b;
        transposeIn4(src + i * 4, a, r, g, b);
        v8::Vec va = a, vr = r, vg = g, vb = b;
        fn(va, vr, vg, vb);
        transposeOut4(va.v, vr.v, vg.v, vb.v, dst + i * 4);
    }
    if (i < count) {
        // The last pixels through a zero-padded group.
        const size_t n = count - i;
        alignas(32) float group[32] = {};
        std::copy(src + i * 4, src + count * 4, group);
        __m256 a, r, g, b;
        transposeIn4(group, a, r, g, b);
        v8::Vec va = a, vr = r, vg = g, vb = b;
        fn(va, vr, vg, vb);
        transposeOut4(va.v, vr.v, vg.v, vb.v, group);
        std::copy(group, group + n * 4, dst + i * 4);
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
