/*
 * Decides how far each pixel counts as skin, from colour histograms of skin and non-skin and from
 * local contrast. The histograms are loaded once and serve callers that pass no models. Each pixel
 * first gets a 0/1 decision that depends on the image alone, so rows can be decided in parallel
 * and in any order. Depending on the smoothing amount, the decisions are then averaged over an 8 x
 * 8 window, low-passed with DCT weights or left as they are. The result goes to an array of its
 * own, and one entry point stores its complement in the first channel of the pixels.
 */
#include "effects/skin/skin_detection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/bundle.h"
#include "platform/error.h"
#include "platform/large_buffer.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

namespace {

// The two models point into the vectors beside them. Moving the struct keeps those pointers good,
// because a moved vector hands over its storage; a copy would still point into the original.
struct DefaultModels {
    std::vector<double> skin, nonSkin;
    skin_model_t skinModel, nonSkinModel;
    bool ok = false;
};

skin_model_t recordOf(const std::vector<double>& table, int bins) {
    skin_model_t m;
    m.bins = bins;
    m.table = table.data();
    for (double v : table) {
        m.total += v;
        m.maxCount = std::max(m.maxCount, v);
    }
    return m;
}

const DefaultModels& defaults() {
    // Loaded on first use, with concurrent first callers waiting for it. A failure is kept as
    // well: ok stays false and the file is not tried again in this process.
    static const DefaultModels models = [] {
        DefaultModels d;
        const auto path = Bundle::pathForResource("SkinHistograms", "bin");
        // Without a resource the empty path leaves the stream closed, so no bytes are read and the
        // size check below rejects the result.
        std::ifstream in(path ? *path : std::filesystem::path{}, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        constexpr int bins = 32;
        constexpr size_t cells = size_t(bins) * bins * bins;
        // The size is tested first, which makes the reads of bytes 0 to 8 valid. The layout is a
        // 12-byte header and two tables of 32 * 32 * 32 = 32768 four-byte counts, 262156 bytes in
        // all.
        if (bytes.size() != 12 + 8 * cells || std::memcmp(bytes.data(), "GWSKIN01", 8) != 0 || bytes[8] != bins) {
            GWLOG(1, "skin histograms missing or damaged (%zu bytes)", bytes.size());
            return d;
        }
        // Assembles the count from its lowest byte up, so the result does not depend on the byte
        // order of the machine.
        auto u32 = [&](size_t offset) {
            return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
                   uint32_t(bytes[offset + 3]) << 24;
        };
        d.skin.resize(cells);
        d.nonSkin.resize(cells);
        for (size_t i = 0; i < cells; ++i) {
            d.skin[i] = u32(12 + 4 * i);
            d.nonSkin[i] = u32(12 + 4 * (cells + i));
        }
        d.skinModel = recordOf(d.skin, bins);
        d.nonSkinModel = recordOf(d.nonSkin, bins);
        d.ok = true;
        return d;
    }();
    return models;
}

// Bin of one channel value; values outside 0..1 (and NaN) fall into the edge bins.
inline int binOf(float v, int bins) {
    // Scaling by bins - 1 means that the top bin is reached only from v = 1 on: with 32 bins, 0.5
    // gives 15.5 and bin 15, and 0.99 gives 30.69 and bin 30.
    const float scaled = v * float(bins - 1);
    if (!(scaled > 0.0f)) return 0;
    return std::min(int(scaled), bins - 1);
}

// The weights that turn an 8 x 8 window into the centre sample (row 4, column 4) of its
// orthonormal DCT-II block after zeroing every coefficient (k, l) with k + l > limit.
std::array<float, 64> lowPassWeights(float limit) {
    double basis[8][8];  // basis[k][m]
    for (int k = 0; k < 8; ++k)
        for (int m = 0; m < 8; ++m)
            basis[k][m] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos(M_PI * (2 * m + 1) * k / 16.0);
    std::array<float, 64> w{};
    for (int m = 0; m < 8; ++m)
        for (int n = 0; n < 8; ++n) {
            // Analysis of sample (m, n) times synthesis at (4, 4), summed over the kept
            // coefficients. If only (0, 0) is kept, each weight is 0.125 * 0.125 = 1/64, the plain
            // mean.
            double sum = 0;
            for (int k = 0; k < 8; ++k)
                for (int l = 0; l < 8; ++l)
                    if (float(k + l) <= limit) sum += basis[k][m] * basis[l][n] * basis[k][4] * basis[l][4];
            w[m * 8 + n] = float(sum);
        }
    return w;
}

// Pixels outside the image count as not skin and the weights are not rescaled, so coverage drops
// towards the borders even where everything is skin.
void windowLowPass(const std::vector<uint8_t>& mask, std::vector<float>& out, int width, int height,
                   const std::array<float, 64>& weights) {
    const size_t w = size_t(width);
    parallelFor(size_t(height), [&](size_t y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int m = 0; m < 8; ++m) {
                const int yy = int(y) - 4 + m;
                if (yy < 0 || yy >= height) continue;
                for (int n = 0; n < 8; ++n) {
                    const int xx = x - 4 + n;
                    if (xx >= 0 && xx < width && mask[size_t(yy) * w + size_t(xx)]) sum += weights[size_t(m * 8 + n)];
                }
            }
            out[y * w + size_t(x)] = sum;
        }
    });
}

}  // namespace

// The pointer refers to the static record, so callers do not own it and it stays valid until
// static objects are destroyed at exit.
const skin_model_t* defaultSkinModel() { return defaults().ok ? &defaults().skinModel : nullptr; }
const skin_model_t* defaultNonSkinModel() { return defaults().ok ? &defaults().nonSkinModel : nullptr; }

namespace {

// The per-bin likelihoods P(c | skin) and P(c | non-skin), each table entry divided by its
// model's total once instead of at every pixel.
struct Likelihoods {
    std::vector<double> skin, nonSkin;
    int bins = 0;
};

// Indexes both tables with the bin count of the skin model, so the caller must have checked that
// the counts agree.
Likelihoods likelihoods(const skin_model_t& skinModel, const skin_model_t& nonSkinModel) {
    Likelihoods l;
    l.bins = skinModel.bins;
    const size_t cells = size_t(l.bins) * size_t(l.bins) * size_t(l.bins);
    l.skin.resize(cells);
    l.nonSkin.resize(cells);
    for (size_t i = 0; i < cells; ++i) {
        l.skin[i] = skinModel.table[i] / skinModel.total;
        l.nonSkin[i] = nonSkinModel.table[i] / nonSkinModel.total;
    }
    return l;
}

// The 0/1 skin decision of row y: likelihood ratio times the edge term against threshold.
void maskRow(const float* pixels, int width, int height, size_t y, const Likelihoods& l, float threshold,
             uint8_t* out) {
    const size_t w = size_t(width), bins = size_t(l.bins);
    // Clamping repeats the border row, so there the vertical difference spans one pixel instead of
    // two; the columns are clamped likewise below.
    const size_t up = y > 0 ? y - 1 : 0, down = std::min(y + 1, size_t(height) - 1);
    auto mean = [&](size_t yy, size_t xx) {
        const float* p = pixels + (yy * w + xx) * 4;
        return (p[1] + p[2] + p[3]) / 3.0f;
    };
    for (size_t x = 0; x < w; ++x) {
        const float* p = pixels + (y * w + x) * 4;
        // Channel 1 varies fastest and channel 3 slowest, which has to match the order of the
        // tables: bins 1, 2, 3 of 32 give 1 + 32 * (2 + 32 * 3) = 3137.
        const size_t bin = size_t(binOf(p[1], l.bins)) +
                           bins * (size_t(binOf(p[2], l.bins)) + bins * size_t(binOf(p[3], l.bins)));
        const double P = l.skin[bin], PN = l.nonSkin[bin];
        // Also fails for NaN, which is what an empty model with a total of 0 produces.
        GW_REQUIRE(P <= 1, "P <= 1");
        GW_REQUIRE(PN <= 1, "PN <= 1");
        // The squared brightness gradient lowers the score at edges: dx = 0.5 and dy = 0 give K =
        // 0.25 and e = 0.75, and from K = 1 on e is 0.
        const float dx = mean(y, std::min(x + 1, w - 1)) - mean(y, x > 0 ? x - 1 : 0);
        const float dy = mean(down, x) - mean(up, x);
        const float K = dx * dx + dy * dy;
        const float e = 1.0f - std::min(K, 1.0f);
        // P = 0.002, PN = 0.004 and e = 0.75 score 0.375, which is not skin at a threshold of 0.4.
        // A colour seen only in the skin table divides by zero to infinity and passes; one seen in
        // neither gives NaN, which compares false and stays 0.
        out[x] = threshold < float(P * e / PN) ? 1 : 0;
    }
}

// Bands of rows with their own mask rows (and the 4 above and below that the 8 x 8 window
// reads), so the decision and its window mean run in one parallel pass without whole-image
// scratch.
constexpr int64_t kBandRows = 64;

// coverage must not overlap pixels, because other bands are still reading the image while this one
// writes its rows.
void bandedWindowMean(const float* pixels, int width, int height, const Likelihoods& l, float threshold,
                      float* coverage) {
    const size_t w = size_t(width);
    const int64_t bands = (int64_t(height) + kBandRows - 1) / kBandRows;
    parallelFor(size_t(bands), [&](size_t band) {
        // The window of row y covers y - 4 to y + 3. Band 1 writes rows 64 to 127 and so needs
        // mask rows 60 to 130; rows shared with a neighbouring band are computed by both.
        const int64_t y0 = int64_t(band) * kBandRows, y1 = std::min<int64_t>(height, y0 + kBandRows);
        const int64_t m0 = std::max<int64_t>(0, y0 - 4), m1 = std::min<int64_t>(height, y1 + 3);
        std::vector<uint8_t> mask(size_t(m1 - m0) * w), rows(size_t(m1 - m0) * w);
        for (int64_t y = m0; y < m1; ++y) {
            uint8_t* m = mask.data() + size_t(y - m0) * w;
            maskRow(pixels, width, height, size_t(y), l, threshold, m);
            // Count of columns x-4..x+3.
            uint8_t* r = rows.data() + size_t(y - m0) * w;
            int count = 0;
            // Starts with the window of x = 0, whose columns -4 to -1 lie outside and add nothing.
            for (int x = 0; x < 4 && x < width; ++x) count += m[x];
            for (int x = 0; x < width; ++x) {
                r[x] = uint8_t(count);
                // Slides the window on to x + 1: at x = 4 column 8 enters and column 0 leaves,
                // giving columns 1 to 8 for x = 5. The count never exceeds 8, so a byte holds it.
                if (x + 4 < width) count += m[x + 4];
                if (x - 4 >= 0) count -= m[x - 4];
            }
        }
        for (int64_t y = y0; y < y1; ++y) {
            const int64_t a = std::max<int64_t>(0, y - 4), b = std::min<int64_t>(height, y + 4);
            float* out = coverage + size_t(y) * w;
            for (size_t x = 0; x < w; ++x) {
                int count = 0;
                for (int64_t yy = a; yy < b; ++yy) count += rows[size_t(yy - m0) * w + x];
                // The divisor stays 64 at the borders too. The corner pixel of an all-skin image
                // sees 4 x 4 pixels and gets 16 / 64 = 0.25, just as the weighted path would with
                // equal weights.
                out[x] = float(count) / 64.0f;
            }
        }
    });
}

}  // namespace

void skin_coverage(const float* pixels, int width, int height, const skin_model_t* skinModel,
                   const skin_model_t* nonSkinModel, float threshold, float smooth, float* coverage) {
    if (!skinModel) skinModel = defaultSkinModel();
    if (!nonSkinModel) nonSkinModel = defaultNonSkinModel();
    if (!skinModel || !nonSkinModel) throw std::runtime_error("the skin colour histograms are not available");
    // The models are checked before the size, so an empty image still reports missing or
    // mismatched ones.
    GW_REQUIRE(skinModel->bins == nonSkinModel->bins && skinModel->bins > 0, "skin models of one bin count");
    if (width <= 0 || height <= 0) return;
    const size_t w = size_t(width), count = w * size_t(height);
    const Likelihoods l = likelihoods(*skinModel, *nonSkinModel);
    // More smoothing keeps fewer coefficients: smooth = 0.5 gives limit 4, while anything above
    // 0.875 gives a limit below 1 and takes the short path.
    const float limit = (1.0f - smooth) * 8.0f;
    if (smooth > 0 && limit < 1.0f) {  // only the (0, 0) coefficient survives: the plain mean
        bandedWindowMean(pixels, width, height, l, threshold, coverage);
        return;
    }
    std::vector<uint8_t> mask(count);
    parallelFor(size_t(height), [&](size_t y) { maskRow(pixels, width, height, y, l, threshold, mask.data() + y * w); });
    // Without smoothing the coverage is the decision itself, exactly 0 or 1.
    if (smooth <= 0) {
        parallelFor(size_t(height), [&](size_t y) {
            for (size_t i = y * w, end = i + w; i < end; ++i) coverage[i] = mask[i];
        });
        return;
    }
    std::vector<float> out(count);
    windowLowPass(mask, out, width, height, lowPassWeights(limit));
    std::copy(out.begin(), out.end(), coverage);
}

void skin_detection(float* pixels, int width, int height, const skin_model_t* skinModel,
                    const skin_model_t* nonSkinModel, float threshold, float smooth) {
    if (width <= 0 || height <= 0) {
        // Called only for its model checks; it returns before touching the null coverage.
        skin_coverage(pixels, width, height, skinModel, nonSkinModel, threshold, smooth, nullptr);
        return;
    }
    const size_t w = size_t(width), count = w * size_t(height);
    const auto coverage = allocateBufferOf<float>(count * sizeof(float));
    if (!coverage) throw std::bad_alloc();
    skin_coverage(pixels, width, height, skinModel, nonSkinModel, threshold, smooth, coverage.get());
    // Stores the complement, so full skin becomes 0 and no skin 1; the colour channels 1 to 3 are
    // left alone.
    parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) pixels[i * 4] = 1.0f - coverage.get()[i];
    });
}

}  // namespace gw
