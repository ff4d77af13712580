// Approximate Gaussians from repeated box means, luma gradients and their weighted average,
// the gradient map, the edge convolution and the 8-bit box blurs of the RDFX_ family.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "platform/error.h"
#include "platform/filterworks/filterworks.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"

namespace {

inline size_t pixels(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

void requireImage(const void* dst, const void* src, int width, int height) {
    GW_REQUIRE(dst && src && width > 0 && height > 0, "dst && src && width > 0 && height > 0");
}

inline int clampInt(int64_t v, int lo, int hi) { return static_cast<int>(v < lo ? lo : (v > hi ? hi : v)); }

// Rows [begin, end) of a plane in parallel blocks.
template <class Fn>
void forRows(int height, Fn&& fn) {
    gw::parallelForRange(static_cast<size_t>(height), fn, 8);
}

}  // namespace

void RDFX_FastGaussianBlurPlanarF(float* dst, const float* src, int width, int height, int radius) {
    requireImage(dst, src, width, height);
    const int r = static_cast<int>(static_cast<float>(radius) * 0.39f);
    grfx::Plane temporary(width, height);
    RDFX_FastBlurPlanarF(dst, src, width, height, r);
    RDFX_FastBlurPlanarF(temporary.data(), dst, width, height, r);
    RDFX_FastBlurPlanarF(dst, temporary.data(), width, height, r);
}

void RDFX_FastGaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius) {
    requireImage(dst, src, width, height);
    const int r = static_cast<int>(static_cast<float>(radius) * 0.39f);
    grfx::AlignedImage temporary(width, height);
    if (dst == src) {  // the box blur wants distinct buffers: src -> t -> dst -> t -> dst
        RDFX_FastBlurARGBFFFF(temporary.data(), src, width, height, r);
        RDFX_FastBlurARGBFFFF(dst, temporary.data(), width, height, r);
        RDFX_FastBlurARGBFFFF(temporary.data(), dst, width, height, r);
        gw::copyLargeBuffer(dst, temporary.data(), temporary.floatCount() * sizeof(float));
        return;
    }
    RDFX_FastBlurARGBFFFF(dst, src, width, height, r);
    RDFX_FastBlurARGBFFFF(temporary.data(), dst, width, height, r);
    RDFX_FastBlurARGBFFFF(dst, temporary.data(), width, height, r);
}

void RDFX_GradientAGGxGyFromARGBF(const float* src, float* dst, int width, int height, float offsetA,
                                  float offsetX, float offsetY) {
    requireImage(dst, src, width, height);
    // The luma plane first: the gradient of a row reads its neighbours, which an in-place
    // caller overwrites.
    grfx::Plane luma(width, height);
    filterworks::argbToGray(src, luma.data(), width, height);
    const size_t w = static_cast<size_t>(width);
    const float* Y = luma.data();
    forRows(height, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* row = Y + y * w;
            const float* up = Y + (y == 0 ? 0 : y - 1) * w;
            const float* down = Y + std::min(y + 1, static_cast<size_t>(height) - 1) * w;
            float* out = dst + 4 * y * w;
            for (size_t x = 0; x < w; ++x) {
                const float gx = row[x + 1 < w ? x + 1 : w - 1] - row[x == 0 ? 0 : x - 1];
                const float gy = down[x] - up[x];
                out[4 * x + 1] = std::sqrt(gx * gx + gy * gy) + offsetA;
                out[4 * x + 2] = gx + offsetX;
                out[4 * x + 3] = gy + offsetY;
            }
        }
    });
}

void RDFX_AverageGradientAGGxGy(const float* src, float* dst, int width, int height, float radius) {
    requireImage(dst, src, width, height);
    GW_REQUIRE(radius >= 0.0f && radius < 1.0e4f, "radius >= 0");
    const int r = static_cast<int>(radius);
    const int64_t side = 2 * static_cast<int64_t>(r) + 1;
    const double n = static_cast<double>(side * side);
    std::vector<float> weight(static_cast<size_t>(side * side));
    for (int64_t dy = -r; dy <= r; ++dy)
        for (int64_t dx = -r; dx <= r; ++dx)
            weight[static_cast<size_t>((dy + r) * side + dx + r)] =
                static_cast<float>(1.0 - std::sqrt(static_cast<double>(dx * dx + dy * dy) / n));
    // Gx and Gy as planes whose rows carry r clamped copies of their edge samples on each side,
    // so the window sums run without index tests (and in place is safe).
    const size_t w = static_cast<size_t>(width), padded = w + 2 * static_cast<size_t>(r);
    auto gx = gw::allocateBufferOf<float>(padded * static_cast<size_t>(height) * sizeof(float));
    auto gy = gw::allocateBufferOf<float>(padded * static_cast<size_t>(height) * sizeof(float));
    if (!gx || !gy) throw std::bad_alloc();
    forRows(height, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* in = src + 4 * y * w;
            float* px = gx.get() + y * padded;
            float* py = gy.get() + y * padded;
            for (size_t i = 0; i < padded; ++i) {
                const size_t x = static_cast<size_t>(clampInt(static_cast<int64_t>(i) - r, 0, width - 1));
                px[i] = in[4 * x + 2];
                py[i] = in[4 * x + 3];
            }
        }
    });
    const float inv = static_cast<float>(1.0 / n);
    forRows(height, [&](size_t y0, size_t y1) {
        std::vector<float> sx(w), sy(w);
        for (size_t y = y0; y < y1; ++y) {
            std::fill(sx.begin(), sx.end(), 0.0f);
            std::fill(sy.begin(), sy.end(), 0.0f);
            for (int64_t dy = -r; dy <= r; ++dy) {
                const size_t row = static_cast<size_t>(clampInt(static_cast<int64_t>(y) + dy, 0, height - 1)) * padded;
                const float* wrow = &weight[static_cast<size_t>((dy + r) * side)];
                for (int64_t k = 0; k < side; ++k) {
                    const float wk = wrow[k];
                    const float* ax = gx.get() + row + k;
                    const float* ay = gy.get() + row + k;
                    for (size_t x = 0; x < w; ++x) {
                        sx[x] += wk * ax[x];
                        sy[x] += wk * ay[x];
                    }
                }
            }
            float* out = dst + 4 * y * w;
            for (size_t x = 0; x < w; ++x) {
                const float X = sx[x] * inv, Yv = sy[x] * inv;
                out[4 * x + 1] = std::sqrt(X * X + Yv * Yv);
                out[4 * x + 2] = X;
                out[4 * x + 3] = Yv;
            }
        }
    });
}

void RDFX_GradientMapARGBtoF(const float* src, float* dst, int width, int height, int radius) {
    requireImage(dst, src, width, height);
    filterworks::argbToGray(src, dst, width, height);
    filterworks::gradientMap(dst, dst, width, height, radius);
}

void RDFX_EdgesARGBFFFF(float* dst, const float* src, int width, int height) {
    requireImage(dst, src, width, height);
    grfx::AlignedImage copy;
    if (dst == src) {
        copy = grfx::AlignedImage(width, height);
        gw::copyLargeBuffer(copy.data(), src, copy.floatCount() * sizeof(float));
        src = copy.data();
    }
    const size_t w = static_cast<size_t>(width);
    forRows(height, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* row = src + 4 * y * w;
            const float* up = src + 4 * (y == 0 ? 0 : y - 1) * w;
            const float* down = src + 4 * std::min(y + 1, static_cast<size_t>(height) - 1) * w;
            float* out = dst + 4 * y * w;
            for (size_t x = 0; x < w; ++x) {
                const size_t l = 4 * (x == 0 ? 0 : x - 1), r = 4 * (x + 1 < w ? x + 1 : w - 1);
                for (size_t c = 0; c < 4; ++c)
                    out[4 * x + c] = (up[4 * x + c] + down[4 * x + c]) - (row[l + c] + row[r + c]);
            }
        }
    });
}

void RDFX_BoxBlur_ARGBFFFF(float* dst, const float* src, int width, int height, unsigned size) {
    requireImage(dst, src, width, height);
    const size_t n = pixels(width, height);
    const int64_t side = static_cast<int64_t>(size | 1u), r = side / 2;
    GW_REQUIRE(r < (int64_t{1} << 20), "size < 2^21");
    auto bytes = gw::allocateBufferOf<uint8_t>(4 * n);
    if (!bytes) throw std::bad_alloc();
    uint8_t* b = bytes.get();
    const size_t w = static_cast<size_t>(width);
    gw::parallelForRange(4 * n, [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) {
            const float v = src[i];
            b[i] = !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
        }
    }, 1 << 16);
    // Separable rounded box mean in bands of rows; the horizontal sums of a band's rows and
    // its r rows of halo on each side are kept, then slid down the band.
    constexpr size_t kBand = 64;
    const size_t bands = (static_cast<size_t>(height) + kBand - 1) / kBand;
    const uint64_t area = static_cast<uint64_t>(side * side);
    gw::parallelFor(bands, [&](size_t band) {
        const int64_t y0 = static_cast<int64_t>(band * kBand);
        const int64_t y1 = std::min<int64_t>(height, y0 + static_cast<int64_t>(kBand));
        std::vector<uint32_t> hsum(3 * w);
        // One row's colour bytes as three planes padded with r + 1 edge copies on each side, so
        // the running sums need no index clamping.
        const size_t pad = static_cast<size_t>(r) + 1, padded = w + 2 * pad;
        std::vector<uint8_t> planes(3 * padded);
        auto horizontal = [&](int64_t y, uint32_t* out) {
            const uint8_t* in = b + 4 * w * static_cast<size_t>(clampInt(y, 0, height - 1));
            for (size_t c = 0; c < 3; ++c) {
                uint8_t* p = &planes[c * padded];
                for (size_t x = 0; x < w; ++x) p[pad + x] = in[4 * x + 1 + c];
                std::fill(p, p + pad, p[pad]);
                std::fill(p + pad + w, p + padded, p[pad + w - 1]);
                uint32_t s = 0;
                for (size_t j = pad - static_cast<size_t>(r); j <= pad + static_cast<size_t>(r); ++j) s += p[j];
                for (size_t x = 0; x < w; ++x) {
                    out[3 * x + c] = s;
                    s += p[pad + x + static_cast<size_t>(r) + 1];
                    s -= p[pad + x - static_cast<size_t>(r)];
                }
            }
        };
        std::vector<uint64_t> column(3 * w, 0);
        for (int64_t j = y0 - r; j <= y0 + r; ++j) {
            horizontal(j, hsum.data());
            for (size_t i = 0; i < 3 * w; ++i) column[i] += hsum[i];
        }
        std::vector<uint32_t> add(3 * w);
        for (int64_t y = y0; y < y1; ++y) {
            float* out = dst + 4 * w * static_cast<size_t>(y);
            for (size_t x = 0; x < w; ++x) {
                out[4 * x] = 1.0f;
                for (size_t c = 0; c < 3; ++c)
                    out[4 * x + 1 + c] = static_cast<float>((column[3 * x + c] + area / 2) / area) / 255.0f;
            }
            if (y + 1 == y1) break;
            horizontal(y + r + 1, add.data());
            horizontal(y - r, hsum.data());
            for (size_t i = 0; i < 3 * w; ++i) column[i] += static_cast<uint64_t>(add[i]) - hsum[i];
        }
    });
}

void fast_blur_argb(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride, int dstRowStride,
                    int verticalRadius, int horizontalRadius) {
    GW_REQUIRE(src && dst && width > 0 && height > 0, "src && dst && width > 0 && height > 0");
    std::vector<int> scratch(static_cast<size_t>(width));
    for (int c = 1; c < 4; ++c)
        fast_blur(src + c, dst + c, width, height, srcRowStride, dstRowStride, 4, 4, verticalRadius, horizontalRadius,
                  scratch.data());
}
