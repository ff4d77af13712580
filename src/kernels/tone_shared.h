#pragma once
// Rules shared by the edge-aware tone and highlight operators: the base radius, the tone
// gain, the overlay curve, the YCbCr used to rebuild colour from a new luma, and the check
// that every computed channel is finite.
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "platform/error.h"
#include "platform/parallel.h"

namespace rdfx {

constexpr float kBaseRadiusFactor = 23.04f;  // the float 23.040000915527344
constexpr float kInv1024 = 0.0009765625f;

// Guided-filter radius of the base layer: width x 23.04 x scale / 1024 in float.
inline float baseRadius(int width, float scale) { return float(width) * kBaseRadiusFactor * scale * kInv1024; }

inline float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
inline float lumaOf(const float* argb) { return luma(argb[1], argb[2], argb[3]); }

// Tone gain T(b, o) = b^((1 - o) * b + o - 1).
inline float toneGain(float b, float o) { return std::pow(b, (1.0f - o) * b + o - 1.0f); }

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

// A non-finite channel means a broken input (NaN or inf pixels reached the operator).
inline void requireFinite(const float* rgb) {
    GW_REQUIRE(!std::isnan(rgb[0]) && !std::isinf(rgb[0]), "!isnan(r) && !isinf(r)");
    GW_REQUIRE(!std::isnan(rgb[1]) && !std::isinf(rgb[1]), "!isnan(g) && !isinf(g)");
    GW_REQUIRE(!std::isnan(rgb[2]) && !std::isinf(rgb[2]), "!isnan(b) && !isinf(b)");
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
