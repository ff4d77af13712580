#pragma once
// Runs a per-colour function over a row of interleaved pixels: either in blocks copied into
// three planes, converted there (a loop the compiler vectorises when fn is inline and
// branch-free) and written back, or eight pixels at a time transposed into registers for
// functions written on v8::Vec. src and dst may be the same row.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/vec8.h"
#include "platform/simd.h"

namespace grfx {

namespace pixel_rows_detail {
constexpr size_t kBlock = 256;

// The transposes of eight interleaved pixels live with the vector type.
using v8::pack3;
using v8::pack4;
using v8::pack4All;
using v8::Packed3;
using v8::transposeIn3;
using v8::transposeIn4;
using v8::transposeOut3;
using v8::transposeOut3Of4;
using v8::transposeOut4;
using v8::unpack3;
using v8::unpack4;
using v8::unpack4All;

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
GW_HOT inline void convertPixelRow(const float* src, float* dst, size_t count, Fn&& fn) {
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
GW_HOT inline void convertPixelRow(const float* src, float* dst, size_t count, Fast&& fast, Exact&& exact) {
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
GW_HOT inline void convertPixelRow8(const float* src, float* dst, size_t count, Fast&& fast, Exact&& exact) {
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
            Vec va, vb, vc;
            if constexpr (Stride == 3) {
                transposeIn3(k, s, va, vb, vc);
            } else {
                Vec unused;
                transposeIn4(s, va, vb, vc, unused);
            }
            const int handled = v8::bits(fast(va, vb, vc));
            if (handled != 0xff) {
                alignas(32) float p[3][8];
                v8::store(p[0], va), v8::store(p[1], vb), v8::store(p[2], vc);
                throughPlanes(s, nullptr, 8, p, handled);
                va = v8::load(p[0]), vb = v8::load(p[1]), vc = v8::load(p[2]);
            }
            if constexpr (Stride == 3)
                transposeOut3(k, va, vb, vc, d);
            else
                transposeOut3Of4(va, vb, vc, d);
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
GW_HOT inline void convertArgbRow(const float* src, float* dst, size_t count, Fn&& fn) {
    using namespace pixel_rows_detail;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        v8::Vec va, vr, vg, vb;
        transposeIn4(src + i * 4, va, vr, vg, vb);
        fn(va, vr, vg, vb);
        transposeOut4(va, vr, vg, vb, dst + i * 4);
    }
    if (i < count) {
        // The last pixels through a zero-padded group.
        const size_t n = count - i;
        alignas(32) float group[32] = {};
        std::copy(src + i * 4, src + count * 4, group);
        v8::Vec va, vr, vg, vb;
        transposeIn4(group, va, vr, vg, vb);
        fn(va, vr, vg, vb);
        transposeOut4(va, vr, vg, vb, group);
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
