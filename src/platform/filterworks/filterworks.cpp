#include "platform/filterworks/filterworks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/filterworks/bilinear.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace filterworks {

namespace {

// Lanes in the compiler's vector types: the AVX2 instructions in the forms built for it.
typedef float F8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
template <class V, class T>
[[gnu::always_inline]] inline V lanes(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline int64_t clampIndex(int64_t i, int64_t hi) { return i < 0 ? 0 : (i > hi ? hi : i); }

// Windowed sums with edge repetition along a row of n samples. A double accumulator keeps
// long rows from drifting; the sums are stored as float.
void boxSumRow(const float* in, int64_t n, int64_t r, float* out) {
    double s = 0;
    for (int64_t j = -r; j <= r; ++j) s += in[clampIndex(j, n - 1)];
    int64_t i = 0;
    auto step = [&](int64_t k) {
        out[k] = static_cast<float>(s);
        s += static_cast<double>(in[std::min(n - 1, k + r + 1)]) - in[std::max<int64_t>(0, k - r)];
    };
    for (; i < std::min(r, n); ++i) step(i);
    for (; i + r + 1 < n; ++i) {  // both window ends inside the row
        out[i] = static_cast<float>(s);
        s += static_cast<double>(in[i + r + 1]) - in[i - r];
    }
    for (; i < n; ++i) step(i);
}
}  // namespace

void fastPlanarBlur(const float* src, float* dst, int width, int height, int radius) {
    if (width <= 0 || height <= 0 || radius < 0) return;
    const int64_t w = width, h = height, r = radius;
    const double area = static_cast<double>(2 * r + 1) * static_cast<double>(2 * r + 1);
    // Horizontal window sums per row, then vertical sums per column band.
    // Fresh, unzeroed pages that the parallel rows fault in: a zeroed vector is filled by one
    // thread first.
    auto rowSums = gw::allocateBufferOf<float>(static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(float));
    if (!rowSums) throw std::bad_alloc();
    float* rows = rowSums.get();
    gw::parallelFor(static_cast<size_t>(h), [&](size_t y) {
        boxSumRow(src + y * static_cast<size_t>(w), w, r, rows + y * static_cast<size_t>(w));
    });
    constexpr size_t kBand = 64;
    const size_t bands = (static_cast<size_t>(w) + kBand - 1) / kBand;
    gw::parallelFor(bands, [&](size_t band) {
        const size_t x0 = band * kBand, x1 = std::min(static_cast<size_t>(w), x0 + kBand), n = x1 - x0;
        std::vector<double> s(n, 0.0);
        const auto rowAt = [&](int64_t y) { return rows + static_cast<size_t>(clampIndex(y, h - 1)) * static_cast<size_t>(w) + x0; };
        for (int64_t j = -r; j <= r; ++j) {
            const float* in = rowAt(j);
            for (size_t i = 0; i < n; ++i) s[i] += in[i];
        }
        for (int64_t y = 0; y < h; ++y) {
            float* out = dst + static_cast<size_t>(y) * static_cast<size_t>(w) + x0;
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(s[i] / area);
            const float* add = rowAt(y + r + 1);
            const float* sub = rowAt(y - r);
            for (size_t i = 0; i < n; ++i) s[i] += static_cast<double>(add[i]) - sub[i];
        }
    });
}

namespace {

// |grad| of one row of a plane from its neighbours above and below (dy: 2, or 1 at the top
// and bottom rows).
GW_HOT void gradientRow(const float* up, const float* mid, const float* down, float dy, int64_t w, float* out) {
    auto at = [&](int64_t x) {
        const int64_t xa = std::max<int64_t>(0, x - 1), xb = std::min(w - 1, x + 1);
        const float dx = static_cast<float>(xb - xa);
        const float gx = dx > 0 ? (mid[xb] - mid[xa]) / dx : 0.0f;
        const float gy = dy > 0 ? (down[x] - up[x]) / dy : 0.0f;
        out[x] = std::sqrt(gx * gx + gy * gy);
    };
    at(0);
    // Inside the row both steps are two samples wide (one row at the top and bottom).
    int64_t x = 1;
    if (dy > 0) {  // eight at a time: the library square root would be called per sample
        for (; x + 8 <= w - 1; x += 8) {
            const F8 gx = (lanes<F8>(mid + x + 1) - lanes<F8>(mid + x - 1)) / 2.0f;
            const F8 gy = (lanes<F8>(down + x) - lanes<F8>(up + x)) / dy;
            const F8 sum = gx * gx + gy * gy;
            F8 root;
            for (int i = 0; i < 8; ++i) root[i] = __builtin_sqrtf(sum[i]);
            std::memcpy(out + x, &root, sizeof root);
        }
    }
    for (; x < w - 1; ++x) {
        const float gx = (mid[x + 1] - mid[x - 1]) / 2.0f;
        const float gy = dy > 0 ? (down[x] - up[x]) / dy : 0.0f;
        out[x] = std::sqrt(gx * gx + gy * gy);
    }
    if (w > 1) at(w - 1);
}

}  // namespace

void argbToGray(const float* inputArgb, float* dst, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<size_t>(width);
    gw::parallelFor(static_cast<size_t>(height), [&](size_t y) {
        const float* in = inputArgb + y * w * 4;
        float* out = dst + y * w;
        for (size_t x = 0; x < w; ++x)
            out[x] = 0.299f * in[4 * x + 1] + 0.587f * in[4 * x + 2] + 0.114f * in[4 * x + 3];
    });
}

void gradientMap(const float* input, float* dst, int width, int height, int radius) {
    if (width <= 0 || height <= 0) return;
    const int64_t w = width, h = height;
    // input and dst may be one plane: smooth into a temporary and read only that.
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    auto smoothed = gw::allocateBufferOf<float>(count * sizeof(float));
    if (!smoothed) throw std::bad_alloc();
    float* smooth = smoothed.get();
    if (radius > 0)
        fastPlanarBlur(input, smooth, width, height, radius);
    else
        gw::copyLargeBuffer(smooth, input, count * sizeof(float));
    gw::parallelFor(static_cast<size_t>(h), [&](size_t yy) {
        const auto y = static_cast<int64_t>(yy);
        const int64_t ya = std::max<int64_t>(0, y - 1), yb = std::min(h - 1, y + 1);
        gradientRow(smooth + static_cast<size_t>(ya * w), smooth + static_cast<size_t>(y * w),
                    smooth + static_cast<size_t>(yb * w), static_cast<float>(yb - ya), w, dst + static_cast<size_t>(y * w));
    });
}

void argbGradientMap(const float* inputArgb, float* dst, int width, int height, int radius) {
    if (width <= 0 || height <= 0) return;
    const int64_t w = width, h = height, r = std::max(0, radius);
    const double area = static_cast<double>(2 * r + 1) * static_cast<double>(2 * r + 1);
    const size_t sw = static_cast<size_t>(w);
    // Bands of rows, each in its own scratch from gray to gradient: the gray and box-sum rows of
    // the band and its halo, the smoothed rows with one row more on each side, then the band's
    // gradients. The vertical sums start afresh at each band; in double they agree with one
    // running sum down the plane to the last float bit or so.
    constexpr int64_t kBand = 64;
    const size_t bands = static_cast<size_t>((h + kBand - 1) / kBand);
    gw::parallelFor(bands, [&](size_t b) {
        const int64_t y0 = static_cast<int64_t>(b) * kBand, y1 = std::min(h, y0 + kBand);
        const int64_t s0 = std::max<int64_t>(0, y0 - 1), s1 = std::min(h - 1, y1);       // smoothed rows
        const int64_t g0 = std::max<int64_t>(0, s0 - r), g1 = std::min(h - 1, s1 + r);   // gray rows
        thread_local std::vector<float> gray, sums, smooth;
        thread_local std::vector<double> column;
        const size_t grayRows = static_cast<size_t>(g1 - g0 + 1), smoothRows = static_cast<size_t>(s1 - s0 + 1);
        if (gray.size() < sw) gray.resize(sw);
        if (sums.size() < grayRows * sw) sums.resize(grayRows * sw);
        if (smooth.size() < smoothRows * sw) smooth.resize(smoothRows * sw);
        if (column.size() < sw) column.resize(sw);
        for (int64_t y = g0; y <= g1; ++y) {
            const float* in = inputArgb + static_cast<size_t>(y) * sw * 4;
            for (size_t x = 0; x < sw; ++x)
                gray[x] = 0.299f * in[4 * x + 1] + 0.587f * in[4 * x + 2] + 0.114f * in[4 * x + 3];
            float* rowSums = sums.data() + static_cast<size_t>(y - g0) * sw;
            if (r > 0)
                boxSumRow(gray.data(), w, r, rowSums);
            else
                std::copy(gray.begin(), gray.begin() + static_cast<ptrdiff_t>(sw), rowSums);
        }
        const auto rowAt = [&](int64_t y) { return sums.data() + static_cast<size_t>(clampIndex(y, h - 1) - g0) * sw; };
        double* s = column.data();
        std::fill(s, s + sw, 0.0);
        for (int64_t j = s0 - r; j <= s0 + r; ++j) {
            const float* in = rowAt(j);
            for (size_t x = 0; x < sw; ++x) s[x] += in[x];
        }
        for (int64_t y = s0; y <= s1; ++y) {
            float* out = smooth.data() + static_cast<size_t>(y - s0) * sw;
            size_t x = 0;
            for (; x + 4 <= sw; x += 4) {
                const F4 q = __builtin_convertvector(lanes<D4>(s + x) / area, F4);
                std::memcpy(out + x, &q, sizeof q);
            }
            for (; x < sw; ++x) out[x] = static_cast<float>(s[x] / area);
            if (y == s1) break;
            const float* add = rowAt(y + r + 1);
            const float* sub = rowAt(y - r);
            for (x = 0; x + 4 <= sw; x += 4) {
                const D4 next = lanes<D4>(s + x) + (__builtin_convertvector(lanes<F4>(add + x), D4) -
                                                    __builtin_convertvector(lanes<F4>(sub + x), D4));
                std::memcpy(s + x, &next, sizeof next);
            }
            for (; x < sw; ++x) s[x] += static_cast<double>(add[x]) - sub[x];
        }
        const auto smoothAt = [&](int64_t y) { return smooth.data() + static_cast<size_t>(y - s0) * sw; };
        for (int64_t y = y0; y < y1; ++y) {
            const int64_t ya = std::max<int64_t>(0, y - 1), yb = std::min(h - 1, y + 1);
            gradientRow(smoothAt(ya), smoothAt(y), smoothAt(yb), static_cast<float>(yb - ya), w,
                        dst + static_cast<size_t>(y) * sw);
        }
    });
}

void bilinearGrayUpsample(const float* src, float* dst, int width, int height, int widthDst, int heightDst) {
    if (width <= 0 || height <= 0 || widthDst <= 0 || heightDst <= 0) return;
    bilinearResize<1>(src, dst, width, height, widthDst, heightDst);
}

}  // namespace filterworks
