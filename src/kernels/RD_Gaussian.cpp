// Gaussian blurs, gray conversion and edge masks. The Gaussian kernel e^-(e*d/radius)^2 is a
// product of two 1-D kernels, so it runs as a vertical and a horizontal pass per row
// (the direct n x n kernel reaches thousands of taps at large radii).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/exposure.h"
#include "kernels/pixel_blocks.h"
#include "platform/error.h"
#include "platform/filterworks/filterworks.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace {

using rdfx::load8;
using rdfx::v8f;

// Normalised 1-D taps: n = 2*max(1, ceil(radius)) + 1, centre c = n/2.
std::vector<float> gaussianTaps(float radius) {
    const int n = 2 * std::max(1, static_cast<int>(std::ceil(radius))) + 1;
    const double c = static_cast<double>(static_cast<float>(n) / 2.0f);
    std::vector<double> w(static_cast<size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double u = (i + 0.5 - c) / radius * 2.718281828459045;
        w[static_cast<size_t>(i)] = std::exp(-u * u);
        sum += w[static_cast<size_t>(i)];
    }
    std::vector<float> taps(w.size());
    for (size_t i = 0; i < w.size(); ++i) taps[i] = static_cast<float>(w[i] / sum);
    return taps;
}

// out[i] = sum over t of k[t] * in[t][i], for i in [0, n). The taps are symmetric, so
// mirrored pairs share one multiplication.
void weightedSum(float* out, size_t n, const std::vector<float>& k, const float* const* in) {
    const size_t taps = k.size(), half = taps / 2;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        v8f acc = k[half] * load8(in[half] + i);
        for (size_t t = 0; t < half; ++t) acc += k[t] * (load8(in[t] + i) + load8(in[taps - 1 - t] + i));
        std::memcpy(out + i, &acc, sizeof acc);
    }
    for (; i < n; ++i) {
        float acc = k[half] * in[half][i];
        for (size_t t = 0; t < half; ++t) acc += k[t] * (in[t][i] + in[taps - 1 - t][i]);
        out[i] = acc;
    }
}

// Separable convolution of an image with C floats a pixel, edges extended. dst != src. With
// dst null, each result row goes to emit(y, row) instead (rows in parallel).
template <int C, class Emit = std::nullptr_t>
void convolveSeparable(float* dst, const float* src, int width, int height, const std::vector<float>& k,
                       Emit&& emit = nullptr) {
    const int64_t w = width, h = height, half = static_cast<int64_t>(k.size()) / 2;
    const size_t row = static_cast<size_t>(w) * C;
    gw::parallelForRange(static_cast<size_t>(h), [&](size_t begin, size_t end) GW_HOT {
        std::vector<float> padded(static_cast<size_t>(w + 2 * half) * C);
        std::vector<const float*> taps(k.size());
        std::vector<float> out(dst ? 0 : row);
        for (size_t y = begin; y < end; ++y) {
            // Vertical pass into the middle of a row padded by the edge pixels.
            for (size_t t = 0; t < k.size(); ++t) {
                const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(y) + static_cast<int64_t>(t) - half, 0, h - 1);
                taps[t] = src + static_cast<size_t>(sy) * row;
            }
            float* mid = padded.data() + static_cast<size_t>(half) * C;
            weightedSum(mid, row, k, taps.data());
            for (int64_t p = 0; p < half; ++p) {
                std::memcpy(padded.data() + static_cast<size_t>(p) * C, mid, C * sizeof(float));
                std::memcpy(mid + row + static_cast<size_t>(p) * C, mid + row - C, C * sizeof(float));
            }
            for (size_t t = 0; t < k.size(); ++t) taps[t] = padded.data() + t * C;
            float* target = dst ? dst + y * row : out.data();
            weightedSum(target, row, k, taps.data());
            if constexpr (!std::is_same_v<std::decay_t<Emit>, std::nullptr_t>)
                if (!dst) emit(y, static_cast<const float*>(target));
        }
    }, 4);
}

inline float luma(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

// Scharr magnitude of plane b at (x, y) with neighbours clamped into the image.
template <class Sample>
float scharrMagnitude(Sample b, int64_t x, int64_t y, int64_t w, int64_t h, float k) {
    static constexpr float kx[3][3] = {{3, 0, -3}, {10, 0, -10}, {3, 0, -3}};
    static constexpr float ky[3][3] = {{3, 10, 3}, {0, 0, 0}, {-3, -10, -3}};
    float gx = 0, gy = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const int64_t yy = (y + dy < 0 || y + dy >= h) ? y : y + dy;
        for (int dx = -1; dx <= 1; ++dx) {
            const int64_t xx = (x + dx < 0 || x + dx >= w) ? x : x + dx;
            const float v = b(xx, yy);
            gx += kx[dy + 1][dx + 1] * k * v;
            gy += ky[dy + 1][dx + 1] * k * v;
        }
    }
    gx *= 0.11111111f;
    gy *= 0.11111111f;
    return std::sqrt(gx * gx + gy * gy);
}

// The edge response through the exposure curve with gain strength^4 + 1, tabulated once a call.
grfx::ExposureMapping edgeExposure(float strength) {
    const float s2 = strength * strength;
    return grfx::ExposureMapping(s2 * s2 + 1.0f, 0.8f, 0.5f);
}

// scharrMagnitude of row y of a w x h plane for every x, eight columns at a time inside the
// row: the same products summed in the same order, so the same values.
void scharrRow(const float* b, int64_t y, int64_t w, int64_t h, float k, float* out) {
    static constexpr float kx[3][3] = {{3, 0, -3}, {10, 0, -10}, {3, 0, -3}};
    static constexpr float ky[3][3] = {{3, 10, 3}, {0, 0, 0}, {-3, -10, -3}};
    const float* rows[3];
    for (int dy = -1; dy <= 1; ++dy) rows[dy + 1] = b + static_cast<size_t>((y + dy < 0 || y + dy >= h) ? y : y + dy) * static_cast<size_t>(w);
    float fx[3][3], fy[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            fx[i][j] = kx[i][j] * k;
            fy[i][j] = ky[i][j] * k;
        }
    auto sample = [&](int64_t x, int64_t sy) { return b[static_cast<size_t>(sy * w + x)]; };
    int64_t x = 0;
    for (; x < std::min<int64_t>(1, w); ++x) out[x] = scharrMagnitude(sample, x, y, w, h, k);
    for (; x + 8 + 1 <= w; x += 8) {
        v8f gx = {}, gy = {};
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx) {
                const v8f v = load8(rows[dy] + x + dx - 1);
                gx += fx[dy][dx] * v;
                gy += fy[dy][dx] * v;
            }
        gx *= 0.11111111f;
        gy *= 0.11111111f;
        const v8f m2 = gx * gx + gy * gy;
        float lanes[8];
        std::memcpy(lanes, &m2, sizeof lanes);
        for (int l = 0; l < 8; ++l) out[x + l] = std::sqrt(lanes[l]);
    }
    for (; x < w; ++x) out[x] = scharrMagnitude(sample, x, y, w, h, k);
}

}  // namespace

void RDFX_GaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, float radius) {
    GW_REQUIRE(width > 0 && height > 0, "width > 0 && height > 0");
    GW_REQUIRE(dst != src, "dst != src");
    if (!(radius > 0.0f)) {  // the kernel is 0/0 at radius 0: treat as no blur
        std::memcpy(dst, src, grfx::floatCount<grfx::pixel_t>(width, height) * sizeof(float));
        return;
    }
    convolveSeparable<4>(dst, src, width, height, gaussianTaps(radius));
}

void RDFX_GaussianBlurF(float* dst, const float* src, int width, int height, float radius) {
    GW_REQUIRE(width > 0 && height > 0, "width > 0 && height > 0");
    if (!(radius > 0.0f)) {
        if (dst != src) std::memcpy(dst, src, grfx::floatCount<grfx::pixel_gray_t>(width, height) * sizeof(float));
        return;
    }
    if (dst == src) {
        grfx::Plane temporary(width, height);
        convolveSeparable<1>(temporary.data(), src, width, height, gaussianTaps(radius));
        std::memcpy(dst, temporary.data(), temporary.floatCount() * sizeof(float));
        return;
    }
    convolveSeparable<1>(dst, src, width, height, gaussianTaps(radius));
}

void RDFX_ARGBtoGrayF(const float* src, float* dst, unsigned width, unsigned height) {
    filterworks::argbToGray(src, dst, width, height);
}

void RDFX_MakeEdgesMaskPlanarF(const float* src, float* dst, uint64_t width, uint64_t height, float strength) {
    GW_REQUIRE(width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX, "width > 0 && height > 0");
    const auto w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
    grfx::Plane blurred(w, h);
    RDFX_GaussianBlurF(blurred.data(), src, static_cast<int>(w), static_cast<int>(h), 5.0f);
    const float k = 0.5f * strength + 0.25f;
    const float* b = blurred.data();
    const grfx::ExposureMapping exposure = edgeExposure(strength);
    gw::parallelFor(static_cast<size_t>(h), [&](size_t yy) GW_HOT {
        float* out = dst + yy * static_cast<size_t>(w);
        scharrRow(b, static_cast<int64_t>(yy), w, h, k, out);
        for (int64_t x = 0; x < w; ++x) out[x] = std::clamp(exposure(std::clamp(out[x], 0.0f, 1.0f)), 0.0f, 1.0f);
    });
}

namespace {

// The edge mask of a luma plane, one value per pixel to put(index, value). The blur is
// linear, so blurring the luma gives the luma of the blurred image at a quarter of the work.
template <class Put>
void edgesMaskOfLuma(const float* luma, uint64_t width, uint64_t height, float strength, float gain, Put&& put) {
    GW_REQUIRE(width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX, "width > 0 && height > 0");
    const auto w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
    grfx::Plane blurred(w, h);
    convolveSeparable<1>(blurred.data(), luma, static_cast<int>(w), static_cast<int>(h), gaussianTaps(5.0f));
    const float k = 0.5f * strength + 0.25f;
    const float* b = blurred.data();
    const grfx::ExposureMapping exposure = edgeExposure(strength);
    gw::parallelForRange(static_cast<size_t>(h), [&](size_t begin, size_t end) GW_HOT {
        std::vector<float> row(static_cast<size_t>(w));
        for (size_t yy = begin; yy < end; ++yy) {
            scharrRow(b, static_cast<int64_t>(yy), w, h, k, row.data());
            for (int64_t x = 0; x < w; ++x) {
                const float m = std::clamp(row[static_cast<size_t>(x)] * gain, 0.0f, 1.0f);
                put(yy * static_cast<size_t>(w) + static_cast<size_t>(x), std::clamp(exposure(m), 0.0f, 1.0f));
            }
        }
    }, 4);
}

// The same for an ARGB image, from its luma.
template <class Put>
void edgesMaskOfARGB(const float* src, uint64_t width, uint64_t height, float strength, float gain, Put&& put) {
    GW_REQUIRE(width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX, "width > 0 && height > 0");
    grfx::Plane lumaPlane(static_cast<int64_t>(width), static_cast<int64_t>(height));
    filterworks::argbToGray(src, lumaPlane.data(), static_cast<int64_t>(width), static_cast<int64_t>(height));
    edgesMaskOfLuma(lumaPlane.data(), width, height, strength, gain, put);
}

}  // namespace

void RDFX_MakeEdgesMaskARGBFFFF(const float* src, float* dst, uint64_t width, uint64_t height, float strength,
                                float gain) {
    edgesMaskOfARGB(src, width, height, strength, gain, [dst](size_t i, float v) {
        float* px = dst + i * 4;
        px[0] = 1.0f;
        px[1] = px[2] = px[3] = v;
    });
}

void RDFX_MakeEdgesMaskARGBToPlanarF(const float* src, float* dst, uint64_t width, uint64_t height, float strength,
                                     float gain) {
    edgesMaskOfARGB(src, width, height, strength, gain, [dst](size_t i, float v) { dst[i] = v; });
}

void RDFX_MakeEdgesMaskLumaToPlanarF(const float* luma, float* dst, uint64_t width, uint64_t height, float strength,
                                     float gain) {
    edgesMaskOfLuma(luma, width, height, strength, gain, [dst](size_t i, float v) { dst[i] = v; });
}
