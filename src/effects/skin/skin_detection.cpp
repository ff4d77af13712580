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
#include "platform/log.h"
#include "platform/parallel.h"

namespace gw {

namespace {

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
    static const DefaultModels models = [] {
        DefaultModels d;
        const auto path = Bundle::pathForResource("SkinHistograms", "bin");
        std::ifstream in(path ? *path : std::filesystem::path{}, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        constexpr int bins = 32;
        constexpr size_t cells = size_t(bins) * bins * bins;
        if (bytes.size() != 12 + 8 * cells || std::memcmp(bytes.data(), "GWSKIN01", 8) != 0 || bytes[8] != bins) {
            GWLOG(1, "skin histograms missing or damaged (%zu bytes)", bytes.size());
            return d;
        }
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
            double sum = 0;
            for (int k = 0; k < 8; ++k)
                for (int l = 0; l < 8; ++l)
                    if (float(k + l) <= limit) sum += basis[k][m] * basis[l][n] * basis[k][4] * basis[l][4];
            w[m * 8 + n] = float(sum);
        }
    return w;
}

// Mean of the 0/1 mask over rows y-4..y+3 and columns x-4..x+3, zeros outside: exact counts
// over 64, without the 64 coefficients per pixel a literal block transform keeps.
void windowMean(const std::vector<uint8_t>& mask, std::vector<float>& out, int width, int height) {
    const size_t w = size_t(width);
    std::vector<uint8_t> rows(mask.size());
    parallelFor(size_t(height), [&](size_t y) {
        const uint8_t* m = mask.data() + y * w;
        int count = 0;
        for (int x = -4; x < 4 && x < width; ++x)
            if (x >= 0) count += m[x];
        for (int x = 0; x < width; ++x) {
            rows[y * w + size_t(x)] = uint8_t(count);
            if (x + 4 < width) count += m[x + 4];
            if (x - 4 >= 0) count -= m[x - 4];
        }
    });
    parallelFor(size_t(height), [&](size_t y) {
        const int y0 = std::max(0, int(y) - 4), y1 = std::min(height, int(y) + 4);
        for (size_t x = 0; x < w; ++x) {
            int count = 0;
            for (int yy = y0; yy < y1; ++yy) count += rows[size_t(yy) * w + x];
            out[y * w + x] = float(count) / 64.0f;
        }
    });
}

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

const skin_model_t* defaultSkinModel() { return defaults().ok ? &defaults().skinModel : nullptr; }
const skin_model_t* defaultNonSkinModel() { return defaults().ok ? &defaults().nonSkinModel : nullptr; }

void skin_detection(float* pixels, int width, int height, const skin_model_t* skinModel,
                    const skin_model_t* nonSkinModel, float threshold, float smooth) {
    if (!skinModel) skinModel = defaultSkinModel();
    if (!nonSkinModel) nonSkinModel = defaultNonSkinModel();
    if (!skinModel || !nonSkinModel) throw std::runtime_error("the skin colour histograms are not available");
    GW_REQUIRE(skinModel->bins == nonSkinModel->bins && skinModel->bins > 0, "skin models of one bin count");
    if (width <= 0 || height <= 0) return;
    const size_t w = size_t(width), count = w * size_t(height);
    const int bins = skinModel->bins;

    std::vector<uint8_t> mask(count);
    parallelFor(size_t(height), [&](size_t y) {
        const size_t up = y > 0 ? y - 1 : 0, down = std::min(y + 1, size_t(height) - 1);
        auto mean = [&](size_t yy, size_t xx) {
            const float* p = pixels + (yy * w + xx) * 4;
            return (p[1] + p[2] + p[3]) / 3.0f;
        };
        for (size_t x = 0; x < w; ++x) {
            const float* p = pixels + (y * w + x) * 4;
            const size_t bin = size_t(binOf(p[1], bins)) +
                               size_t(bins) * (size_t(binOf(p[2], bins)) + size_t(bins) * size_t(binOf(p[3], bins)));
            const double P = skinModel->table[bin] / skinModel->total;
            const double PN = nonSkinModel->table[bin] / nonSkinModel->total;
            GW_REQUIRE(P <= 1, "P <= 1");
            GW_REQUIRE(PN <= 1, "PN <= 1");
            const float dx = mean(y, std::min(x + 1, w - 1)) - mean(y, x > 0 ? x - 1 : 0);
            const float dy = mean(down, x) - mean(up, x);
            const float K = dx * dx + dy * dy;
            const float e = 1.0f - std::min(K, 1.0f);
            mask[y * w + x] = threshold < float(P * e / PN) ? 1 : 0;
        }
    });

    std::vector<float> coverage(count);
    const float limit = (1.0f - smooth) * 8.0f;
    if (smooth <= 0)
        for (size_t i = 0; i < count; ++i) coverage[i] = mask[i];
    else if (limit < 1.0f)
        windowMean(mask, coverage, width, height);  // only the (0, 0) coefficient survives
    else
        windowLowPass(mask, coverage, width, height, lowPassWeights(limit));
    mask = {};
    parallelFor(size_t(height), [&](size_t y) {
        for (size_t i = y * w, end = i + w; i < end; ++i) pixels[i * 4] = 1.0f - coverage[i];
    });
}

}  // namespace gw
