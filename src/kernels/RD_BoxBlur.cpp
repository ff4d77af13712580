// Sliding-sum box blurs: column sums kept for one row of the strip, a running row sum along
// it, so the cost per pixel does not depend on the radius. The sums are doubles: float
// running sums drift by several 1e-6 over long columns and wide windows.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/pixel.h"
#include "platform/error.h"
#include "platform/filterworks/filterworks.h"
#include "platform/parallel.h"

namespace {

typedef double v4d __attribute__((vector_size(32)));

inline int64_t clampIndex(int64_t i, int64_t lo, int64_t hi) { return i < lo ? lo : (i > hi ? hi : i); }

inline v4d load4(const float* p) {
    return v4d{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]), static_cast<double>(p[3])};
}

// colsum[i] += add[i] - sub[i] over n values, four at a time.
inline void slideColumns(double* colsum, const float* add, const float* sub, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d c;
        std::memcpy(&c, colsum + i, sizeof c);
        c += load4(add + i) - load4(sub + i);
        std::memcpy(colsum + i, &c, sizeof c);
    }
    for (; i < n; ++i) colsum[i] += static_cast<double>(add[i]) - sub[i];
}

// One strip [c0, c1) of the box mean of an image with C floats a pixel.
template <int C>
void blurColumns(float* dst, const float* src, int width, int height, int radius, int firstColumn,
                 int endColumn) {
    const int64_t w = width, h = height, r = radius;
    const int64_t c0 = std::max<int64_t>(0, firstColumn), c1 = std::min<int64_t>(w, endColumn);
    if (c0 >= c1 || h <= 0 || r < 0) return;
    const size_t row = static_cast<size_t>(w) * C;
    if (r == 0) {  // divisor 1: an exact copy
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * row + static_cast<size_t>(c0) * C,
                        src + static_cast<size_t>(y) * row + static_cast<size_t>(c0) * C,
                        static_cast<size_t>(c1 - c0) * C * sizeof(float));
        return;
    }
    const int64_t lo = std::max<int64_t>(0, c0 - r), hi = std::min<int64_t>(w, c1 + r);
    const size_t span = static_cast<size_t>(hi - lo) * C;
    std::vector<double> colsumOwner(span, 0.0);
    double* colsum = colsumOwner.data();
    for (int64_t j = -r; j <= r; ++j) {
        const float* in = src + static_cast<size_t>(clampIndex(j, 0, h - 1)) * row + static_cast<size_t>(lo) * C;
        for (size_t i = 0; i < span; ++i) colsum[i] += in[i];
    }
    const int64_t n = 2 * r + 1;
    const double area = static_cast<double>(n) * static_cast<double>(n);
    auto sumAt = [&](int64_t x) { return colsum + static_cast<size_t>(clampIndex(x, lo, hi - 1) - lo) * C; };
    for (int64_t y = 0; y < h; ++y) {
        float* out = dst + static_cast<size_t>(y) * row;
        if constexpr (C == 4) {
            v4d s = {0, 0, 0, 0};
            for (int64_t j = c0 - r; j <= c0 + r; ++j) {
                v4d c;
                std::memcpy(&c, sumAt(j), sizeof c);
                s += c;
            }
            for (int64_t x = c0; x < c1; ++x) {
                const v4d o = s / area;
                float* px = out + static_cast<size_t>(x) * 4;
                for (int c = 0; c < 4; ++c) px[c] = static_cast<float>(o[c]);
                v4d a, b;
                std::memcpy(&a, sumAt(x + r + 1), sizeof a);
                std::memcpy(&b, sumAt(x - r), sizeof b);
                s += a - b;
            }
        } else {
            double s = 0;
            for (int64_t j = c0 - r; j <= c0 + r; ++j) s += *sumAt(j);
            for (int64_t x = c0; x < c1; ++x) {
                out[x] = static_cast<float>(s / area);
                s += *sumAt(x + r + 1) - *sumAt(x - r);
            }
        }
        if (y + 1 == h) break;
        const float* add = src + static_cast<size_t>(std::min(h - 1, y + r + 1)) * row + static_cast<size_t>(lo) * C;
        const float* sub = src + static_cast<size_t>(std::max<int64_t>(0, y - r)) * row + static_cast<size_t>(lo) * C;
        slideColumns(colsum, add, sub, span);
    }
}

// Concurrent column strips (at least four, one per worker on larger machines); each owns
// its scratch and writes its own columns.
template <class Fn>
void inStrips(int width, Fn&& strip) {
    const size_t n = std::max<size_t>(4, gw::parallelWidth());
    gw::parallelFor(n, [&](size_t k) {
        const int64_t w = width;
        const auto first = static_cast<int>(w * static_cast<int64_t>(k) / static_cast<int64_t>(n));
        const auto end = k + 1 == n ? width : static_cast<int>(w * static_cast<int64_t>(k + 1) / static_cast<int64_t>(n));
        strip(first, end);
    });
}

}  // namespace

void RDFX_FastBlurColumnARGBFFFF(float* dst, const float* src, int width, int height, int radius,
                                 int firstColumn, int endColumn) {
    blurColumns<4>(dst, src, width, height, radius, firstColumn, endColumn);
}

void RDFX_FastBlurColumnPlanarF(float* dst, const float* src, int width, int height, int radius,
                                int firstColumn, int endColumn) {
    blurColumns<1>(dst, src, width, height, radius, firstColumn, endColumn);
}

void RDFX_FastBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius) {
    GW_REQUIRE(width > 0 && height > 0 && radius >= 0, "width > 0 && height > 0 && radius >= 0");
    GW_REQUIRE(dst != src, "dst != src");
    if (radius < width / 12) {
        inStrips(width, [&](int first, int end) {
            RDFX_FastBlurColumnARGBFFFF(dst, src, width, height, radius, first, end);
        });
    } else {
        RDFX_FastBlurColumnARGBFFFF(dst, src, width, height, radius, 0, width);
    }
}

void RDFX_FastBlurPlanarF(float* dst, const float* src, int width, int height, int radius) {
    GW_REQUIRE(width > 0 && height > 0 && radius >= 0, "width > 0 && height > 0 && radius >= 0");
    grfx::Plane temporary;
    float* out = dst;
    if (dst == src) {
        temporary = grfx::Plane(width, height);
        out = temporary.data();
    }
    const float t = static_cast<float>(std::min(width - 1, height - 1) - 1) * 0.35f + 1.0f;
    if (static_cast<float>(radius) < t) {
        inStrips(width, [&](int first, int end) {
            RDFX_FastBlurColumnPlanarF(out, src, width, height, radius, first, end);
        });
    } else {
        filterworks::fastPlanarBlur(src, out, width, height, radius);
    }
    if (temporary) std::memcpy(dst, out, temporary.floatCount() * sizeof(float));
}

void fast_blur(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride,
               int dstRowStride, int srcPixelStride, int dstPixelStride, int verticalRadius,
               int horizontalRadius, int* scratch) {
    GW_REQUIRE(width > 0 && height > 0 && verticalRadius >= 0 && horizontalRadius >= 0 && scratch,
               "width > 0 && height > 0 && verticalRadius >= 0 && horizontalRadius >= 0 && scratch");
    const int64_t w = width, h = height, ry = verticalRadius, rx = horizontalRadius;
    auto at = [&](int64_t x, int64_t y) {
        return src[y * static_cast<int64_t>(srcRowStride) + x * static_cast<int64_t>(srcPixelStride)];
    };
    // Column sums stay below 255 * (2ry+1); the row sum is a product of both windows and is
    // kept in 64 bits because large feathers overflow 32.
    for (int64_t x = 0; x < w; ++x) {
        int64_t s = 0;
        for (int64_t j = -ry; j <= ry; ++j) s += at(x, clampIndex(j, 0, h - 1));
        scratch[x] = static_cast<int>(s);
    }
    const int64_t area = (2 * rx + 1) * (2 * ry + 1);
    for (int64_t y = 0; y < h; ++y) {
        int64_t s = 0;
        for (int64_t j = -rx; j <= rx; ++j) s += scratch[clampIndex(j, 0, w - 1)];
        uint8_t* out = dst + y * static_cast<int64_t>(dstRowStride);
        for (int64_t x = 0; x < w; ++x) {
            out[x * static_cast<int64_t>(dstPixelStride)] = static_cast<uint8_t>(s / area);
            s += scratch[std::min(w - 1, x + rx + 1)] - scratch[std::max<int64_t>(0, x - rx)];
        }
        if (y + 1 == h) break;
        const int64_t add = std::min(h - 1, y + ry + 1), sub = std::max<int64_t>(0, y - ry);
        for (int64_t x = 0; x < w; ++x) scratch[x] += at(x, add) - at(x, sub);
    }
}
