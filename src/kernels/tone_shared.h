#pragma once
// Rules shared by the edge-aware tone and highlight operators: the base radius, the tone
// gain, the overlay curve, the YCbCr used to rebuild colour from a new luma, and the check
// that every computed channel is finite.
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "kernels/fast_pow.h"
#include "kernels/pixel_blocks.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace rdfx {

constexpr float kBaseRadiusFactor = 23.04f;  // the float 23.040000915527344
constexpr float kInv1024 = 0.0009765625f;

// Guided-filter radius of the base layer: width x 23.04 x scale / 1024 in float.
inline float baseRadius(int width, float scale) { return float(width) * kBaseRadiusFactor * scale * kInv1024; }

inline float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
inline float lumaOf(const float* argb) { return luma(argb[1], argb[2], argb[3]); }

// The tone gain T(b, o) = b^((1 - o) * b + o - 1) on eight lanes (o for each lane), as
// 2^(e log2 b) by the fast base-2 logarithm and power of grfx (the same operations in vector
// form). Against the double-precision formula it stays within 6e-6 relative for b in
// [2^-20, 4] and o in [0.3, 2.4] (the operators' range): the logarithm's 1e-6 absolute error
// times |e| <= 4, and the rounding of e log2 b, at most 28 in size. The exponent is taken as
// (o - 1)(1 - b), which rounds less than the expanded form near b = 1. b <= 0 or NaN gives
// no meaningful value and is never used; a result beyond the float range is inf.
[[gnu::always_inline]] inline v8f toneGainFast8(v8f b, v8f o) {
    const v8f y = (o - 1.0f) * (1.0f - b) * log2Fast8(b);
    const v8f whole = pick8(abs8(y) < 200.0f, rint8(y), splat8(0.0f));  // inf and NaN: no scaling
    return exp2Scaled8(y - whole, whole);
}

// gain[j] = T(base[j], o) for a whole block.
inline void toneGainBlock(const float* base, float o, float* gain) {
    for (size_t j = 0; j < kBlock; j += 8) store8(gain + j, toneGainFast8(load8(base + j), splat8(o)));
}

// Overlay curve Ov(v, t).
inline float overlay(float v, float t) { return v < 0.5f ? 2.0f * v * (v * t) : 1.0f - 2.0f * (1.0f - v) * (1.0f - v * t); }

// A base or gray value is usable above the smallest normal float.
inline bool usable(float v) { return v > FLT_MIN; }

struct YCbCr {
    float y, cb, cr;
};
inline YCbCr toYCbCr(float r, float g, float b) {
    return {luma(r, g, b), -0.1687f * r - 0.3313f * g + 0.5f * b, 0.5f * r - 0.4187f * g - 0.0813f * b};
}
// R, G, B from a luma and the chroma of a colour.
inline void fromYCbCr(float y, float cb, float cr, float* rgb) {
    rgb[0] = y + 1.402f * cr;
    rgb[1] = y - 0.34414f * cb - 0.71414f * cr;
    rgb[2] = y + 1.772f * cb;
}

// The same on eight lanes.
[[gnu::always_inline]] inline v8f luma8(v8f r, v8f g, v8f b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
struct YCbCr8 {
    v8f y, cb, cr;
};
[[gnu::always_inline]] inline YCbCr8 toYCbCr8(v8f r, v8f g, v8f b) {
    return {luma8(r, g, b), -0.1687f * r - 0.3313f * g + 0.5f * b, 0.5f * r - 0.4187f * g - 0.0813f * b};
}
[[gnu::always_inline]] inline void fromYCbCr8(v8f y, v8f cb, v8f cr, v8f* rgb) {
    rgb[0] = y + 1.402f * cr;
    rgb[1] = y - 0.34414f * cb - 0.71414f * cr;
    rgb[2] = y + 1.772f * cb;
}
// usable() on eight lanes.
[[gnu::always_inline]] inline v8i usable8(v8f v) { return v > FLT_MIN; }

// A non-finite channel means a broken input (NaN or inf pixels reached the operator).
inline void requireFinite(const float* rgb) {
    GW_REQUIRE(!std::isnan(rgb[0]) && !std::isinf(rgb[0]), "!isnan(r) && !isinf(r)");
    GW_REQUIRE(!std::isnan(rgb[1]) && !std::isinf(rgb[1]), "!isnan(g) && !isinf(g)");
    GW_REQUIRE(!std::isnan(rgb[2]) && !std::isinf(rgb[2]), "!isnan(b) && !isinf(b)");
}

// requireFinite over the first n colours of a block's planes: the check is a vector loop,
// the error (with the channel of the first such colour) is raised only when it fails.
inline void requireBlockFinite(const float* r, const float* g, const float* b, size_t n) {
    v8i bad{};
    const v8i lane = {0, 1, 2, 3, 4, 5, 6, 7};
    for (size_t j = 0; j < kBlock; j += 8) {
        const v8f big = splat8(FLT_MAX);
        // Not (|v| <= FLT_MAX): inf and NaN.
        const v8i wrong = ~(abs8(load8(r + j)) <= big) | ~(abs8(load8(g + j)) <= big) | ~(abs8(load8(b + j)) <= big);
        bad |= wrong & (lane + int32_t(j) < int32_t(n));
    }
    int32_t any = 0;
    for (int k = 0; k < 8; ++k) any |= bad[k];
    if (!any) return;
    for (size_t j = 0; j < n; ++j) {
        const float c[3] = {r[j], g[j], b[j]};
        requireFinite(c);
    }
}

// Calls fn(i) for every pixel index of each row, rows in parallel.
template <class Fn>
void forEachPixel(int width, int height, Fn&& fn) {
    const size_t w = size_t(width);
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) fn(i);
    });
}

}  // namespace rdfx
