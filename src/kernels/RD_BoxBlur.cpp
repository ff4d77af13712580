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
#include "platform/simd.h"

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));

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

// Column sums in double of n floats per row (row stride `row`), over the clamped vertical
// window of an output row.
struct ColumnSums {
    const float* src;
    size_t row, n;
    int64_t h, r;

    const float* rowAt(int64_t y) const { return src + static_cast<size_t>(y) * row; }
    // The window of output row y, counted from scratch.
    void count(double* sums, int64_t y) const {
        std::fill(sums, sums + n, 0.0);
        for (int64_t j = y - r; j <= y + r; ++j) {
            const float* in = rowAt(clampIndex(j, 0, h - 1));
            for (size_t i = 0; i < n; ++i) sums[i] += in[i];
        }
    }
    // From the window of row y to that of row y + 1.
    void slide(double* sums, int64_t y) const {
        slideColumns(sums, rowAt(std::min(h - 1, y + r + 1)), rowAt(std::max<int64_t>(0, y - r)), n);
    }
};

// Running box sums over output rows [y0, y1) and columns [c0, c1) of an image with C floats
// a pixel. The column sums cover [lo, hi) = the columns within r of [c0, c1) and sit in a row
// padded by r + 1 copies of its edge entries on each side, so the running row sum needs no
// clamping.
template <int C>
class BoxRows {
public:
    BoxRows(const float* src, int width, int height, int radius, int64_t c0, int64_t c1)
        : r_(radius), c0_(c0), c1_(c1), lo_(std::max<int64_t>(0, c0 - radius)),
          row_(static_cast<size_t>(width) * C), pad_(static_cast<size_t>(radius + 1) * C),
          columns_{src + static_cast<size_t>(lo_) * C, row_,
                   static_cast<size_t>(std::min<int64_t>(width, c1 + radius) - lo_) * C, height, radius} {}

    const ColumnSums& columns() const { return columns_; }
    size_t paddedSize() const { return columns_.n + 2 * pad_; }
    double* interior(double* padded) const { return padded + pad_; }

    // Writes rows [y0, y1); padded holds the column sums of row y0 and is left at row y1 - 1.
    GW_HOT void run(float* dst, double* padded, int64_t y0, int64_t y1) const {
        const double inv = 1.0 / (static_cast<double>(2 * r_ + 1) * static_cast<double>(2 * r_ + 1));
        double* sums = interior(padded);
        const size_t span = columns_.n;
        for (int64_t y = y0; y < y1; ++y) {
            for (size_t k = 0; k < pad_; k += C)
                for (int c = 0; c < C; ++c) {
                    padded[k + c] = sums[c];
                    sums[span + k + c] = sums[span - C + c];
                }
            writeRow(dst + static_cast<size_t>(y) * row_, padded, inv);
            if (y + 1 < y1) columns_.slide(sums, y);
        }
    }

private:
    void writeRow(float* out, const double* padded, double inv) const {
        // padded entry of column x: (x - lo + r + 1) * C
        const double* p = padded + static_cast<size_t>(c0_ - lo_ + r_ + 1) * C;
        const int64_t n = c1_ - c0_, r = r_;
        out += static_cast<size_t>(c0_) * C;
        if constexpr (C == 4) {
            v4d s = {0, 0, 0, 0};
            for (int64_t j = -r; j <= r; ++j) s += loadV(p + j * 4);
            for (int64_t x = 0; x < n; ++x) {
                const v4f o = __builtin_convertvector(s * inv, v4f);
                std::memcpy(out + x * 4, &o, sizeof o);
                s += loadV(p + (x + r + 1) * 4) - loadV(p + (x - r) * 4);
            }
        } else {
            double s = 0;
            for (int64_t j = -r; j <= r; ++j) s += p[j];
            for (int64_t x = 0; x < n; ++x) {
                out[x] = static_cast<float>(s * inv);
                s += p[x + r + 1] - p[x - r];
            }
        }
    }
    static v4d loadV(const double* p) {
        v4d v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    int64_t r_, c0_, c1_, lo_;
    size_t row_, pad_;
    ColumnSums columns_;
};

// Row bands have a fixed height, so the result does not depend on the thread count.
constexpr int64_t kBandRows = 64;
constexpr size_t kColumnBlock = 1024;  // floats a task of the column-sum pass

// The box mean of the whole image, rows in parallel bands. Each band starts from the column
// sums of its first row: counted from scratch for small windows, otherwise taken from a
// column-parallel pass that runs the sums down the image once.
template <int C>
void blurImage(float* dst, const float* src, int width, int height, int radius) {
    if (radius == 0) {
        std::memcpy(dst, src, static_cast<size_t>(width) * height * C * sizeof(float));
        return;
    }
    const BoxRows<C> rows(src, width, height, radius, 0, width);
    const size_t bands = static_cast<size_t>((height + kBandRows - 1) / kBandRows);
    const bool fromScratch = bands == 1 || 2 * static_cast<int64_t>(radius) + 1 <= kBandRows;
    const size_t span = rows.columns().n;
    std::vector<double> starts;
    if (!fromScratch) {
        starts.resize(bands * span);
        const size_t blocks = (span + kColumnBlock - 1) / kColumnBlock;
        gw::parallelFor(blocks, [&](size_t b) GW_HOT {
            const size_t first = b * kColumnBlock, n = std::min(kColumnBlock, span - first);
            const ColumnSums columns{src + first, span, n, height, radius};
            std::vector<double> sums(n);
            columns.count(sums.data(), 0);
            for (size_t band = 0; band < bands; ++band) {
                const int64_t y0 = static_cast<int64_t>(band) * kBandRows;
                std::copy(sums.begin(), sums.end(), starts.begin() + static_cast<ptrdiff_t>(band * span + first));
                for (int64_t y = y0; y < std::min<int64_t>(height, y0 + kBandRows) && band + 1 < bands; ++y)
                    columns.slide(sums.data(), y);
            }
        });
    }
    gw::parallelFor(bands, [&](size_t band) GW_HOT {
        const int64_t y0 = static_cast<int64_t>(band) * kBandRows, y1 = std::min<int64_t>(height, y0 + kBandRows);
        std::vector<double> padded(rows.paddedSize());
        double* sums = rows.interior(padded.data());
        if (fromScratch)
            rows.columns().count(sums, y0);
        else
            std::copy_n(starts.begin() + static_cast<ptrdiff_t>(band * span), span, sums);
        rows.run(dst, padded.data(), y0, y1);
    });
}

// One strip [c0, c1) of the box mean, all rows on the calling thread.
template <int C>
void blurColumns(float* dst, const float* src, int width, int height, int radius, int firstColumn,
                 int endColumn) {
    const int64_t c0 = std::max(0, firstColumn), c1 = std::min(width, endColumn);
    if (c0 >= c1 || height <= 0 || radius < 0) return;
    const size_t row = static_cast<size_t>(width) * C;
    if (radius == 0) {  // divisor 1: an exact copy
        for (size_t y = 0; y < static_cast<size_t>(height); ++y)
            std::memcpy(dst + y * row + static_cast<size_t>(c0) * C, src + y * row + static_cast<size_t>(c0) * C,
                        static_cast<size_t>(c1 - c0) * C * sizeof(float));
        return;
    }
    const BoxRows<C> rows(src, width, height, radius, c0, c1);
    std::vector<double> padded(rows.paddedSize());
    rows.columns().count(rows.interior(padded.data()), 0);
    rows.run(dst, padded.data(), 0, height);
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
    blurImage<4>(dst, src, width, height, radius);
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
        blurImage<1>(out, src, width, height, radius);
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
