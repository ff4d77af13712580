#include "platform/imaging/argb_warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/parallel.h"
#include "platform/simd.h"

namespace gw {
namespace {

constexpr double kLobes = 3.0;

double lanczos(double x) {
    x = std::fabs(x);
    if (x < 1e-9) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// Filter taps of every output position along one axis: source indices (edge-extended) and
// normalised weights, count taps each.
struct Taps {
    int64_t count = 0;
    std::vector<int64_t> index;
    std::vector<float> weight;
};

Taps makeTaps(int64_t outputs, int64_t sourceLength, double start, double scale) {
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
    const double radius = kLobes * stretch;
    Taps taps;
    taps.count = int64_t(std::ceil(2.0 * radius)) + 1;
    taps.index.resize(size_t(outputs * taps.count));
    taps.weight.resize(size_t(outputs * taps.count));
    for (int64_t o = 0; o < outputs; ++o) {
        // Centre in pixel-centre indices.
        const double centre = start + (double(o) + 0.5) / scale - 0.5;
        const int64_t first = int64_t(std::floor(centre - radius)) + 1;
        double sum = 0.0;
        for (int64_t t = 0; t < taps.count; ++t) {
            const int64_t j = first + t;
            const double w = lanczos((double(j) - centre) / stretch);
            taps.index[size_t(o * taps.count + t)] = std::clamp<int64_t>(j, 0, sourceLength - 1);
            taps.weight[size_t(o * taps.count + t)] = float(w);
            sum += w;
        }
        for (int64_t t = 0; t < taps.count; ++t) taps.weight[size_t(o * taps.count + t)] /= float(sum);
    }
    return taps;
}

using Lanes = float __attribute__((vector_size(32)));
using Lanes16 = uint16_t __attribute__((vector_size(16)));

Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The source rows a vertical pass reads: floats as they are, or 16-bit samples each taken
// as float(sample) * sampleScale, the value a widened copy would hold.
struct FloatRows {
    static float at(const float* row, size_t f, float) { return row[f]; }
    static Lanes lanes(const float* row, size_t f, float) { return loadLanes(row + f); }
};
struct SampleRows {
    static float at(const uint16_t* row, size_t f, float sampleScale) { return float(row[f]) * sampleScale; }
    static Lanes lanes(const uint16_t* row, size_t f, float sampleScale) {
        Lanes16 v;
        std::memcpy(&v, row + f, sizeof v);
        return __builtin_convertvector(v, Lanes) * sampleScale;
    }
};

// out[f] = the sum over the taps, in their order, of weight * row[f], starting from 0: the
// same product and sum for every value as one float at a time, so the same bits, but eight
// floats a lane and 32 floats held in registers over all the taps.
template <class Rows, class T>
GW_HOT void verticalTaps(const T* const* rows, const float* weights, size_t taps, float sampleScale, float* out, size_t floats) {
    constexpr size_t kBlock = 32;
    size_t f = 0;
    for (; f + kBlock <= floats; f += kBlock) {
        Lanes a0{}, a1{}, a2{}, a3{};
        for (size_t t = 0; t < taps; ++t) {
            const float w = weights[t];
            a0 += w * Rows::lanes(rows[t], f, sampleScale);
            a1 += w * Rows::lanes(rows[t], f + 8, sampleScale);
            a2 += w * Rows::lanes(rows[t], f + 16, sampleScale);
            a3 += w * Rows::lanes(rows[t], f + 24, sampleScale);
        }
        std::memcpy(out + f, &a0, sizeof a0);
        std::memcpy(out + f + 8, &a1, sizeof a1);
        std::memcpy(out + f + 16, &a2, sizeof a2);
        std::memcpy(out + f + 24, &a3, sizeof a3);
    }
    for (; f < floats; ++f) {
        float a = 0.0f;
        for (size_t t = 0; t < taps; ++t) a += weights[t] * Rows::at(rows[t], f, sampleScale);
        out[f] = a;
    }
}

// The separable filter over a source of channels values a pixel (4: ARGB floats; 3: RGB
// samples, whose alpha is 1). The vertical pass makes one row of the needed source columns,
// the horizontal pass the output row from it.
template <class Rows, class T>
void scaleRows(const T* src, int64_t srcWidth, int64_t srcHeight, size_t channels, float sampleScale, double left,
               double top, double scale, float* dst, int64_t dstWidth, int64_t dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || !(scale > 0.0)) return;
    const Taps columns = makeTaps(dstWidth, srcWidth, left, scale);
    const Taps rows = makeTaps(dstHeight, srcHeight, top, scale);
    // Only the source columns some output reads take part in the vertical pass.
    const auto [lo, hi] = std::minmax_element(columns.index.begin(), columns.index.end());
    const int64_t firstColumn = *lo, span = *hi - *lo + 1;
    const size_t srcRow = size_t(srcWidth) * channels, spanValues = size_t(span) * channels;
    parallelForRange(
        size_t(dstHeight),
        [&](size_t begin, size_t end) {
            std::vector<float> column(size_t(span) * 4), values(channels == 4 ? 0 : spanValues);
            std::vector<const T*> tapRows;
            std::vector<float> tapWeights;
            for (size_t k = begin; k < end; ++k) {
                tapRows.clear();
                tapWeights.clear();
                for (int64_t t = 0; t < rows.count; ++t) {
                    const size_t tap = k * size_t(rows.count) + size_t(t);
                    if (rows.weight[tap] == 0.0f) continue;
                    tapRows.push_back(src + size_t(rows.index[tap]) * srcRow + size_t(firstColumn) * channels);
                    tapWeights.push_back(rows.weight[tap]);
                }
                if (channels == 4) {
                    verticalTaps<Rows>(tapRows.data(), tapWeights.data(), tapRows.size(), sampleScale, column.data(),
                                       spanValues);
                } else {
                    verticalTaps<Rows>(tapRows.data(), tapWeights.data(), tapRows.size(), sampleScale, values.data(),
                                       spanValues);
                    // Alpha 1 in every source row: the same sum of weight * 1 in every column.
                    float alpha = 0.0f;
                    for (const float w : tapWeights) alpha += w * 1.0f;
                    for (int64_t i = 0; i < span; ++i) {
                        column[size_t(i) * 4] = alpha;
                        std::memcpy(&column[size_t(i) * 4 + 1], &values[size_t(i) * 3], 3 * sizeof(float));
                    }
                }
                // Horizontal pass.
                float* out = dst + k * size_t(dstWidth) * 4;
                for (int64_t i = 0; i < dstWidth; ++i) {
                    float acc[4] = {0, 0, 0, 0};
                    for (int64_t t = 0; t < columns.count; ++t) {
                        const size_t tap = size_t(i * columns.count + t);
                        const float w = columns.weight[tap];
                        const float* p = column.data() + size_t(columns.index[tap] - firstColumn) * 4;
                        for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
                    }
                    std::memcpy(out + size_t(i) * 4, acc, sizeof acc);
                }
            }
        },
        4);
}

}  // namespace

void scaleARGBFFFF(const float* src, int64_t srcWidth, int64_t srcHeight, double left, double top, double scale,
                   float* dst, int64_t dstWidth, int64_t dstHeight) {
    scaleRows<FloatRows>(src, srcWidth, srcHeight, 4, 1.0f, left, top, scale, dst, dstWidth, dstHeight);
}

void scaleRGB16ToARGBFFFF(const uint16_t* src, int64_t srcWidth, int64_t srcHeight, float sampleScale, double left,
                          double top, double scale, float* dst, int64_t dstWidth, int64_t dstHeight) {
    scaleRows<SampleRows>(src, srcWidth, srcHeight, 3, sampleScale, left, top, scale, dst, dstWidth, dstHeight);
}

void warpAffineARGBFFFF(const float* src, int64_t srcWidth, int64_t srcHeight, float* dst, int64_t dstWidth,
                        int64_t dstHeight, const double m[6]) {
    auto pixel = [&](int64_t x, int64_t y, int c) -> float {
        if (x < 0 || y < 0 || x >= srcWidth || y >= srcHeight) return 0.0f;
        return src[(size_t(y) * size_t(srcWidth) + size_t(x)) * 4 + size_t(c)];
    };
    parallelFor(size_t(dstHeight), [&](size_t k) {
        float* out = dst + k * size_t(dstWidth) * 4;
        const double Y = double(k) + 0.5;
        for (int64_t i = 0; i < dstWidth; ++i) {
            const double X = double(i) + 0.5;
            // Pixel-centre coordinates of the source point.
            const double u = m[0] * X + m[1] * Y + m[2] - 0.5;
            const double v = m[3] * X + m[4] * Y + m[5] - 0.5;
            const double fu = std::floor(u), fv = std::floor(v);
            // Far outside: skip the arithmetic (and keep the casts in range).
            if (!(fu >= -1.0 && fv >= -1.0 && fu < double(srcWidth) && fv < double(srcHeight))) {
                std::memset(out + size_t(i) * 4, 0, 4 * sizeof(float));
                continue;
            }
            const int64_t x0 = int64_t(fu), y0 = int64_t(fv);
            const float ax = float(u - fu), ay = float(v - fv);
            for (int c = 0; c < 4; ++c) {
                const float top = pixel(x0, y0, c) * (1.0f - ax) + pixel(x0 + 1, y0, c) * ax;
                const float bottom = pixel(x0, y0 + 1, c) * (1.0f - ax) + pixel(x0 + 1, y0 + 1, c) * ax;
                out[size_t(i) * 4 + size_t(c)] = top * (1.0f - ay) + bottom * ay;
            }
        }
    });
}

}  // namespace gw
