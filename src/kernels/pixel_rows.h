#pragma once
// Runs a per-colour function over a row of interleaved pixels in blocks: each block is
// copied into three planes, converted there (a loop the compiler vectorises when fn is
// inline and branch-free) and written back. src and dst may be the same row.
#include <algorithm>
#include <cstddef>

namespace grfx {

// fn(c0, c1, c2) converts one colour in place (float references). The three converted
// channels start at src and dst; Stride is the number of floats per pixel; the other
// channels of dst are not written.
template <size_t Stride, class Fn>
inline void convertPixelRow(const float* src, float* dst, size_t count, Fn&& fn) {
    static_assert(Stride >= 3, "three channels a pixel at least");
    constexpr size_t kBlock = 256;
    alignas(32) float a[kBlock], b[kBlock], c[kBlock];
    for (size_t start = 0; start < count; start += kBlock) {
        const size_t n = std::min(kBlock, count - start);
        const float* s = src + start * Stride;
        for (size_t i = 0; i < n; ++i) {
            a[i] = s[i * Stride];
            b[i] = s[i * Stride + 1];
            c[i] = s[i * Stride + 2];
        }
        // Always the whole block, so that the loop needs no remainder and vectorises at -O2.
        for (size_t i = n; i < kBlock; ++i) a[i] = b[i] = c[i] = 0.0f;
        for (size_t i = 0; i < kBlock; ++i) fn(a[i], b[i], c[i]);
        float* d = dst + start * Stride;
        for (size_t i = 0; i < n; ++i) {
            d[i * Stride] = a[i];
            d[i * Stride + 1] = b[i];
            d[i * Stride + 2] = c[i];
        }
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
[[gnu::always_inline]] inline void mulInPlace(const Matrix3f& M, float& a, float& b, float& c) {
    const float x = a, y = b, z = c;
    a = M.m[0][0] * x + M.m[0][1] * y + M.m[0][2] * z;
    b = M.m[1][0] * x + M.m[1][1] * y + M.m[1][2] * z;
    c = M.m[2][0] * x + M.m[2][1] * y + M.m[2][2] * z;
}

}  // namespace grfx
