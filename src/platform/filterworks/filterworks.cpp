#include "platform/filterworks/filterworks.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/filterworks/bilinear.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"

namespace filterworks {

namespace {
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
        const float* up = smooth + static_cast<size_t>(ya * w);
        const float* mid = smooth + static_cast<size_t>(y * w);
        const float* down = smooth + static_cast<size_t>(yb * w);
        const float dy = static_cast<float>(yb - ya);
        float* out = dst + static_cast<size_t>(y * w);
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
            const __m256 two = _mm256_set1_ps(2.0f), step = _mm256_set1_ps(dy);
            for (; x + 8 <= w - 1; x += 8) {
                const __m256 gx = _mm256_div_ps(_mm256_sub_ps(_mm256_loadu_ps(mid + x + 1), _mm256_loadu_ps(mid + x - 1)), two);
                const __m256 gy = _mm256_div_ps(_mm256_sub_ps(_mm256_loadu_ps(down + x), _mm256_loadu_ps(up + x)), step);
                _mm256_storeu_ps(out + x, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy))));
            }
        }
        for (; x < w - 1; ++x) {
            const float gx = (mid[x + 1] - mid[x - 1]) / 2.0f;
            const float gy = dy > 0 ? (down[x] - up[x]) / dy : 0.0f;
            out[x] = std::sqrt(gx * gx + gy * gy);
        }
        if (w > 1) at(w - 1);
    });
}

void bilinearGrayUpsample(const float* src, float* dst, int width, int height, int widthDst, int heightDst) {
    if (width <= 0 || height <= 0 || widthDst <= 0 || heightDst <= 0) return;
    bilinearResize<1>(src, dst, width, height, widthDst, heightDst);
}

}  // namespace filterworks
