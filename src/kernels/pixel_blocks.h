#pragma once
// Pixel loops in blocks of a row: the pixels of a block are moved into local planes of a
// fixed length and back, and the arithmetic runs on them eight values at a time in explicit
// vector forms (-O2 vectorises no loop with a comparison in it), those of kernels/vec8.h.
#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/pixel_rows.h"
#include "kernels/vec8.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace rdfx {

// Pixel loops run over blocks of this many pixels of a row: loops of a fixed length over
// local planes vectorise at -O2.
constexpr size_t kBlock = 256;

// Rows in parallel, each cut into blocks: fn(first, n) for the pixels first .. first + n - 1,
// n <= kBlock.
template <class Fn>
void forEachBlock(int width, int height, Fn&& fn) {
    const size_t w = size_t(width);
    gw::parallelFor(size_t(height), [&](size_t y) GW_HOT {
        for (size_t x = 0; x < w; x += kBlock) fn(y * w + x, std::min(kBlock, w - x));
    });
}

// The blocks of one row of width pixels: fn(x0, n) for the pixels x0 .. x0 + n - 1.
template <class Fn>
GW_HOT void forEachBlockOfRow(size_t width, Fn&& fn) {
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
        using grfx::v8::unpack4All;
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
        using grfx::v8::pack4All;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) pack4All(a + i, r + i, g + i, b + i, argb + i * 4);
        for (; i < n; ++i) argb[i * 4] = a[i], argb[i * 4 + 1] = r[i], argb[i * 4 + 2] = g[i], argb[i * 4 + 3] = b[i];
    }
};

// The blocks of row y of a width-pixel ARGB image, each loaded as planes: fn(p, first, x0, n)
// for the pixels x0 .. x0 + n - 1 of the row, first the index of pixel x0 in the image.
template <class Fn>
void forEachPlanarBlockOfRow(const float* argb, size_t width, size_t y, Fn&& fn) {
    forEachBlockOfRow(width, [&](size_t x0, size_t n) {
        const size_t first = y * width + x0;
        PlanarBlock p;
        p.load(argb + 4 * first, n);
        fn(p, first, x0, n);
    });
}

// The operations of kernels/vec8.h on the lanes (v8f, and v8i masks as comparisons give
// them: -1 true, 0 false) under the names the block loops use.
using grfx::v8::v8f;
using grfx::v8::v8i;
[[gnu::always_inline]] inline v8f load8(const float* p) { return grfx::v8::load(p).v; }
[[gnu::always_inline]] inline void store8(float* p, v8f v) { grfx::v8::store(p, v); }
[[gnu::always_inline]] inline v8f splat8(float x) { return grfx::v8::Vec(x).v; }
[[gnu::always_inline]] inline v8f pick8(v8i m, v8f a, v8f b) { return grfx::v8::select(m, a, b).v; }
[[gnu::always_inline]] inline v8f max8(v8f a, v8f b) { return grfx::v8::max(a, b).v; }
[[gnu::always_inline]] inline v8f min8(v8f a, v8f b) { return grfx::v8::min(a, b).v; }
[[gnu::always_inline]] inline v8f clamp8(v8f v, float lo, float hi) { return grfx::v8::clamp(v, lo, hi).v; }
[[gnu::always_inline]] inline v8f abs8(v8f v) { return grfx::v8::abs(v).v; }
[[gnu::always_inline]] inline v8f rint8(v8f v) { return grfx::v8::rint(v).v; }
[[gnu::always_inline]] inline v8f sqrt8(v8f v) { return grfx::v8::sqrt(v).v; }
[[gnu::always_inline]] inline v8i ones8(v8i m) { return grfx::v8::ones(m); }
[[gnu::always_inline]] inline v8f floorByRint8(v8f x) { return grfx::v8::floorByRint(x).v; }
[[gnu::always_inline]] inline v8f log2Fast8(v8f x) { return grfx::v8::log2Fast(x).v; }
[[gnu::always_inline]] inline v8f exp2Scaled8(v8f w, v8f k) { return grfx::v8::exp2Scaled(w, k).v; }

}  // namespace rdfx
