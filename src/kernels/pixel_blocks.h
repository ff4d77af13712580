#pragma once
// Pixel loops in blocks of a row: the pixels of a block are moved into local planes of a
// fixed length and back, and the arithmetic runs on them eight values at a time in explicit
// vector forms (-O2 vectorises no loop with a comparison in it).
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

#include "kernels/pixel_rows.h"
#include "platform/parallel.h"

namespace rdfx {

// Pixel loops run over blocks of this many pixels of a row: loops of a fixed length over
// local planes vectorise at -O2.
constexpr size_t kBlock = 256;

// Rows in parallel, each cut into blocks: fn(first, n) for the pixels first .. first + n - 1,
// n <= kBlock.
template <class Fn>
void forEachBlock(int width, int height, Fn&& fn) {
    const size_t w = size_t(width);
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t x = 0; x < w; x += kBlock) fn(y * w + x, std::min(kBlock, w - x));
    });
}

// The blocks of one row of width pixels: fn(x0, n) for the pixels x0 .. x0 + n - 1.
template <class Fn>
void forEachBlockOfRow(size_t width, Fn&& fn) {
    for (size_t x0 = 0; x0 < width; x0 += kBlock) fn(x0, std::min(kBlock, width - x0));
}

// n values from src into a block, the rest of it set to pad.
inline void loadBlock(float* block, const float* src, size_t n, float pad) {
    std::memcpy(block, src, n * sizeof(float));
    std::fill(block + n, block + kBlock, pad);
}

// The pixels of a block as planes of alpha, red, green and blue; past the n pixels loaded
// the planes hold zeros.
struct PlanarBlock {
    alignas(32) float a[kBlock], r[kBlock], g[kBlock], b[kBlock];
    void load(const float* argb, size_t n) {
        using grfx::pixel_rows_detail::unpack4All;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) unpack4All(argb + i * 4, a + i, r + i, g + i, b + i);
        for (; i < n; ++i) a[i] = argb[i * 4], r[i] = argb[i * 4 + 1], g[i] = argb[i * 4 + 2], b[i] = argb[i * 4 + 3];
        for (; i < kBlock; ++i) a[i] = r[i] = g[i] = b[i] = 0.0f;
    }
    // The colours of the first n pixels, each pixel keeping the alpha it has in argb.
    void storeColour(float* argb, size_t n) {
        for (size_t i = 0; i < n; ++i) a[i] = argb[i * 4];
        store(argb, n);
    }
    // All four channels of the first n pixels.
    void store(float* argb, size_t n) const {
        using grfx::pixel_rows_detail::pack4All;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) pack4All(a + i, r + i, g + i, b + i, argb + i * 4);
        for (; i < n; ++i) argb[i * 4] = a[i], argb[i * 4 + 1] = r[i], argb[i * 4 + 2] = g[i], argb[i * 4 + 3] = b[i];
    }
};

// Eight floats, and eight lane masks (-1 true, 0 false) as comparisons give them.
typedef float v8f __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));

[[gnu::always_inline]] inline v8f load8(const float* p) {
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store8(float* p, v8f v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline v8f splat8(float x) { return v8f{} + x; }
// m ? a : b lane by lane.
[[gnu::always_inline]] inline v8f pick8(v8i m, v8f a, v8f b) { return m ? a : b; }
// std::max(a, b) and std::min(a, b) lane by lane, the same operands returned on ties.
[[gnu::always_inline]] inline v8f max8(v8f a, v8f b) { return a < b ? b : a; }
[[gnu::always_inline]] inline v8f min8(v8f a, v8f b) { return b < a ? b : a; }
[[gnu::always_inline]] inline v8f clamp8(v8f v, float lo, float hi) {
    return v < splat8(lo) ? splat8(lo) : (splat8(hi) < v ? splat8(hi) : v);  // std::clamp
}
[[gnu::always_inline]] inline v8f abs8(v8f v) { return std::bit_cast<v8f>(std::bit_cast<v8i>(v) & 0x7fffffff); }
[[gnu::always_inline]] inline v8f rint8(v8f v) {
    return std::bit_cast<v8f>(_mm256_round_ps(std::bit_cast<__m256>(v), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}
[[gnu::always_inline]] inline v8f sqrt8(v8f v) { return std::bit_cast<v8f>(_mm256_sqrt_ps(std::bit_cast<__m256>(v))); }
// Lanes of a mask as 1 and 0.
[[gnu::always_inline]] inline v8i ones8(v8i m) { return -m; }

// The forms of grfx::log2Fast and of the power of two behind the fast powers, eight lanes at
// a time with the same operations in the same order, so each lane equals the scalar result.
[[gnu::always_inline]] inline v8f floorByRint8(v8f x) {
    const v8f r = rint8(x);
    return r - pick8(r > x, splat8(1.0f), splat8(0.0f));
}
[[gnu::always_inline]] inline v8f log2Fast8(v8f x) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const v8i regular = (x > 0.0f) & (x < kInf);
    const v8f safe = pick8(regular, x, splat8(1.0f));
    const v8i tiny = safe < std::numeric_limits<float>::min();
    const v8f xs = pick8(tiny, safe * 16777216.0f, safe);
    const v8i bits = std::bit_cast<v8i>(xs);
    const v8f m1 = std::bit_cast<v8f>((bits & 0x007fffff) | 0x3f800000);
    const v8i high = m1 > 1.41421356f;
    const v8f e = __builtin_convertvector(((bits >> 23) & 0xff) - 127 + ones8(high) - 24 * ones8(tiny), v8f);
    const v8f m = pick8(high, m1 * 0.5f, m1);
    const v8f sv = (m - 1.0f) / (m + 1.0f);
    const v8f s2 = sv * sv;
    const v8f series = 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
    const v8f result = e + (2.0f * sv * series) * 1.44269504088896f;
    const v8f special = pick8(x == 0.0f, splat8(-kInf),
                              pick8(x == kInf, splat8(kInf), splat8(std::numeric_limits<float>::quiet_NaN())));
    return pick8(regular, result, special);
}
[[gnu::always_inline]] inline v8f exp2Scaled8(v8f w, v8f k) {
    const v8f n = rint8(w);
    const v8f f = (w - n) * 0.693147180559945f;
    const v8f p =
        1.0f +
        f * (1.0f +
             f * (1.0f / 2 +
                  f * (1.0f / 6 +
                       f * (1.0f / 24 + f * (1.0f / 120 + f * (1.0f / 720 + f * (1.0f / 5040)))))));
    v8f t = k + n;
    t = pick8(t < -252.0f, splat8(-252.0f), t);
    t = pick8(t > 254.0f, splat8(254.0f), t);
    const v8f t1 = floorByRint8(t * 0.5f), t2 = t - t1;
    const v8f s1 = std::bit_cast<v8f>((__builtin_convertvector(t1, v8i) + 127) << 23);
    const v8f s2 = std::bit_cast<v8f>((__builtin_convertvector(t2, v8i) + 127) << 23);
    return p * s1 * s2;
}

}  // namespace rdfx
