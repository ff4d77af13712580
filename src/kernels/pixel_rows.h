#pragma once
// Runs a per-colour function over a row of interleaved pixels in blocks: each block is
// copied into three planes, converted there (a loop the compiler vectorises when fn is
// inline and branch-free) and written back. src and dst may be the same row.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace grfx {

namespace pixel_rows_detail {
constexpr size_t kBlock = 256;

// The first n colours from src into three planes; the rest of the block zero, so that the
// loops over it need no remainder and vectorise at -O2.
template <size_t Stride>
inline void gather(const float* s, size_t n, float* a, float* b, float* c) {
    for (size_t i = 0; i < n; ++i) {
        a[i] = s[i * Stride];
        b[i] = s[i * Stride + 1];
        c[i] = s[i * Stride + 2];
    }
    for (size_t i = n; i < kBlock; ++i) a[i] = b[i] = c[i] = 0.0f;
}
template <size_t Stride>
inline void scatter(const float* a, const float* b, const float* c, size_t n, float* d) {
    for (size_t i = 0; i < n; ++i) {
        d[i * Stride] = a[i];
        d[i * Stride + 1] = b[i];
        d[i * Stride + 2] = c[i];
    }
}
}  // namespace pixel_rows_detail

// fn(c0, c1, c2) converts one colour in place (float references). The three converted
// channels start at src and dst; Stride is the number of floats per pixel; the other
// channels of dst are not written.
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
