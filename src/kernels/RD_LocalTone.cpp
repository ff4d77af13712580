#include "kernels/RD_LocalTone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/RD_Effects.h"
#include "kernels/RD_PixelOperators.h"
#include "kernels/buffers.h"
#include "platform/error.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"

namespace {

void requireImage(const void* dst, const void* src, int width, int height) {
    GW_REQUIRE(dst && src && width > 0 && height > 0, "dst && src && width > 0 && height > 0");
}

inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0
inline float luma2989(const float* p) { return 0.2989f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

// fn(i) for every pixel index, rows in parallel blocks.
template <class Fn>
void forEachPixel(int width, int height, Fn&& fn) {
    const size_t w = static_cast<size_t>(width);
    gw::parallelForRange(static_cast<size_t>(height), [&](size_t y0, size_t y1) {
        for (size_t i = y0 * w; i < y1 * w; ++i) fn(i);
    }, 8);
}

// 3 x 3 convolution of a plane with edges extended.
void convolve3(const float* src, float* dst, int width, int height, const float (&k)[9]) {
    const int64_t w = width, h = height;
    gw::parallelForRange(static_cast<size_t>(h), [&](size_t y0, size_t y1) {
        for (int64_t y = static_cast<int64_t>(y0); y < static_cast<int64_t>(y1); ++y)
            for (int64_t x = 0; x < w; ++x) {
                float s = 0.0f;
                for (int64_t j = -1; j <= 1; ++j)
                    for (int64_t i = -1; i <= 1; ++i) {
                        const int64_t yy = std::clamp<int64_t>(y + j, 0, h - 1), xx = std::clamp<int64_t>(x + i, 0, w - 1);
                        s += k[(j + 1) * 3 + i + 1] * src[yy * w + xx];
                    }
                dst[y * w + x] = s;
            }
    }, 8);
}

}  // namespace

void RDFX_LightenShadowsF(float* dst, const float* src, int width, int height, float amount, float radius) {
    requireImage(dst, src, width, height);
    // The darkness mask as a plane: its ARGB form has R = G = B = m, so its luma is 0.9999 m.
    grfx::Plane mask(width, height);
    forEachPixel(width, height, [&](size_t i) { mask.data()[i] = clamp01(std::max(0.5f, 1.0f - luma2989(src + 4 * i))); });
    const int r = static_cast<int>(static_cast<float>(width) * 2.0f * radius * 0.15f * 0.25f);
    GW_REQUIRE(r >= 0, "radius >= 0");
    RDFX_FastBlurPlanarF(mask.data(), mask.data(), width, height, r);
    const float k = 0.2989f + 0.587f + 0.114f, a2 = amount * amount, contrast = 1.0f + 0.15f * amount;
    forEachPixel(width, height, [&](size_t i) {
        const float ym = mask.data()[i] * k;
        float x = std::sqrt(std::log((ym - 0.5f) * 25.0f * a2 + 1.5f)) - 0.70710677f + 0.5f;
        x = std::max(x, 0.5f);
        const float s = amount < 0.0f ? 1.0f - x : x;
        const float* in = src + 4 * i;
        float* out = dst + 4 * i;
        out[0] = in[0];
        for (int c = 1; c < 4; ++c) {
            const float v = in[c];
            const float blend = s < 0.5f ? (1.0f - 2.0f * s) * v * v + 2.0f * v * s
                                         : 2.0f * v * (1.0f - s) + (2.0f * s - 1.0f) * std::sqrt(std::max(v, 0.0f));
            out[c] = clamp01(0.5f + (blend - 0.5f) * contrast);
        }
    });
}

void RDFX_DarkenHighlightsF(float* dst, const float* src, const float* extra, int width, int height, float amount,
                            float radius) {
    requireImage(dst, src, width, height);
    grfx::Plane mask(width, height);
    forEachPixel(width, height, [&](size_t i) { mask.data()[i] = (luma2989(src + 4 * i) - 0.6f) * 1.6666666f; });
    const int r = static_cast<int>(static_cast<float>(static_cast<int>(static_cast<float>(width) * radius * 0.05f)) * 0.5f);
    GW_REQUIRE(r >= 0, "radius >= 0");
    RDFX_FastBlurPlanarF(mask.data(), mask.data(), width, height, r);
    forEachPixel(width, height, [&](size_t i) {
        const float* in = src + 4 * i;
        float* out = dst + 4 * i;
        const float m = mask.data()[i];
        out[0] = in[0];
        if (amount > 0.0f) {
            const float t = clamp01(2.0f * amount * m);
            for (int c = 1; c < 4; ++c) out[c] = in[c] * (1.0f + t) - in[c] * in[c] * t;
        } else if (amount < 0.0f) {
            const float t = clamp01(-2.0f * amount * m);
            if (extra) {
                const float ye = luma2989(extra + 4 * i);
                for (int c = 1; c < 4; ++c) {
                    const float v = in[c], v2 = v * v, v4 = v2 * v2;
                    out[c] = v * (1.0f - (1.0f - ye) * t) + v4 * v4 * t;
                }
            } else {
                for (int c = 1; c < 4; ++c) out[c] = (1.0f - t) * in[c] + t * in[c] / (8.0f - 7.0f * in[c]);
            }
        } else {
            for (int c = 1; c < 4; ++c) out[c] = in[c];
        }
    });
}

void RDFX_ImageRadiance(const float* src, float* dst, int width, int height, float size, float mix, float spread,
                        const float* colour, const float* warmth, float saturation) {
    requireImage(dst, src, width, height);
    GW_REQUIRE(colour && warmth, "colour && warmth");
    // The clipped image and its excess live in scratch: the caller's source stays as it is.
    grfx::AlignedImage clipped(width, height), excess(width, height);
    gw::copyLargeBuffer(clipped.data(), src, clipped.floatCount() * sizeof(float));
    RDFX_ClipHighlights(clipped.data(), excess.data(), width, height, 1.0f);
    const int r = std::max(1, static_cast<int>(static_cast<float>(width) * spread * 0.3f * 30.0f * size / 1024.0f));
    grfx::AlignedImage blurred(width, height);
    RDFX_FastBlurARGBFFFF(dst, clipped.data(), width, height, r);
    RDFX_FastBlurARGBFFFF(blurred.data(), dst, width, height, r);
    RDFX_FastBlurARGBFFFF(dst, blurred.data(), width, height, r);
    const float c0 = colour[0], w = warmth[0];
    const float gain[3] = {c0 * (w < 0.0f ? 1.0f + w : 1.0f), c0 * (w < 0.0f ? 1.0f + w : 1.0f - 0.5f * w),
                           c0 * (w < 0.0f ? 1.0f : 1.0f - w)};
    forEachPixel(width, height, [&](size_t i) {
        float* out = dst + 4 * i;
        const float* base = clipped.data() + 4 * i;
        const float R = out[1], G = out[2], B = out[3];
        const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
        const float cb = (B - Y) * 0.565f * saturation, cr = (R - Y) * 0.713f * saturation;
        const float glow[3] = {Y + 1.403f * cr, Y - 0.344f * cb - 0.714f * cr, Y + 1.77f * cb};
        out[0] = base[0];
        for (int c = 0; c < 3; ++c) {
            const float u = clamp01(glow[c] * gain[c]), s = base[c + 1];
            const float blend = u < 0.5f ? 2.0f * s * u : 1.0f - 2.0f * (1.0f - s) * (1.0f - u);
            out[c + 1] = s + (blend - s) * mix;
        }
    });
    RDFX_UnclipHighlights(dst, excess.data(), width, height, 1.0f);
}

void RDFX_FocusMask(float* dst, const float* src, int width, int height, float /*unused*/, float threshold,
                    float factor) {
    requireImage(dst, src, width, height);
    grfx::Plane gray(width, height), edges(width, height);
    rgbaToGrayscale(gray.data(), src, width, height);
    static constexpr float kOutline[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
    static constexpr float kLaplace[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
    convolve3(gray.data(), edges.data(), width, height, kOutline);
    convolve3(edges.data(), gray.data(), width, height, kLaplace);
    RDFX_GaussianBlurF(gray.data(), gray.data(), width, height, 5.0f);
    forEachPixel(width, height, [&](size_t i) {
        const float mask = gray.data()[i] < threshold ? 1.0f : 0.0f;
        const float* in = src + 4 * i;
        float* out = dst + 4 * i;
        out[0] = in[0];
        out[1] = in[1] * (1.0f - factor) * mask * factor;
        out[2] = in[2];
        out[3] = in[3];
    });
}
