#include "kernels/tone_operators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/guided_filter.h"
#include "kernels/tone_shared.h"

using namespace rdfx;

namespace {

constexpr float kNone = std::numeric_limits<float>::infinity();

// Smallest of rowMin(y) over all rows, rows in parallel; +inf when every row gives +inf.
template <class Fn>
float minOverRows(int height, Fn&& rowMin) {
    std::vector<float> mins(size_t(height), kNone);
    gw::parallelFor(size_t(height), [&](size_t y) { mins[y] = rowMin(y); });
    float m = kNone;
    for (float v : mins) m = std::min(m, v);
    return m;
}

}  // namespace

void RDFX_SmartContrast(const float* src, float* dst, int width, int height, float amount, float scale) {
    const bool invert = amount < 0;
    // The clamped (and for a negative amount inverted) source channel.
    auto prepared = [&](float v) {
        v = std::clamp(v, 0.0f, 1.0f);
        return invert ? 1.0f - v : v;
    };
    grfx::Plane gray(width, height);
    float* gp = gray.data();
    forEachPixel(width, height, [&](size_t i) {
        const float* s = src + 4 * i;
        gp[i] = luma(prepared(s[1]), prepared(s[2]), prepared(s[3]));
    });
    // The base is read pixel by pixel only: row by row as it comes, never held whole. dst
    // row y is written only after source row y was read for the last time.
    const size_t w = size_t(width);
    guided_filter_gray_fast_rows(gp, width, height, baseRadius(width, scale), 0.39999998f, [&](size_t y, const float* bp) {
        for (size_t x0 = 0; x0 < w; ++x0) {
            const size_t i = y * w + x0;
            const float* s = src + 4 * i;
            float c[3], v[3];
            for (int k = 0; k < 3; ++k) c[k] = v[k] = prepared(s[1 + k]);
            if (usable(gp[i]) && usable(bp[x0])) {
                float t = bp[x0] / gp[i];
                for (float& x : v) x += (overlay(x, t) - x) * amount;
            }
            requireFinite(v);
            // Only the new luminance is kept, with the clamped source's chromaticity.
            for (int k = 0; k < 3; ++k) {
                if (invert) v[k] = 1.0f - v[k];
                if (invert) c[k] = 1.0f - c[k];
            }
            float ratio = (std::max(0.0f, luma(v[0], v[1], v[2])) + 0.0001f) / (std::max(0.0f, luma(c[0], c[1], c[2])) + 0.0001f);
            float* d = dst + 4 * i;
            for (int k = 0; k < 3; ++k) d[1 + k] = c[k] * ratio;
        }
    });
}

float RDFX_SmartContrastPositiveEstimate(const float* src, int width, int height, float limit, float scale) {
    grfx::Plane gray(width, height), base(width, height);
    RDFX_ARGBtoGrayF(src, gray.data(), unsigned(width), unsigned(height));
    guided_filter_gray_fast(gray.data(), base.data(), width, height, baseRadius(width, scale), 0.4f);
    const float *gp = gray.data(), *bp = base.data();
    // r = max(0, min(r, k)) over the pixels in any order is max(0, min(limit, all k)), or limit
    // when no channel moves.
    std::vector<char> moved(size_t(height), 0);
    float kMin = minOverRows(height, [&](size_t y) {
        float m = kNone;
        for (size_t i = y * size_t(width), end = i + size_t(width); i < end; ++i) {
            if (!usable(gp[i]) || !usable(bp[i])) continue;
            float t = bp[i] / gp[i];
            for (int k = 1; k <= 3; ++k) {
                float v = src[4 * i + k];
                float target = overlay(v, t);
                float d = target - v;
                if (std::fabs(d) > FLT_MIN) {
                    float bound = v > target ? 0.1f : 0.9f;
                    m = std::min(m, (bound - v) / d);
                    moved[y] = 1;
                }
            }
        }
        return m;
    });
    if (std::find(moved.begin(), moved.end(), 1) == moved.end()) return limit;
    return std::max(0.0f, std::min(limit, kMin));
}

namespace {

// The tonal map of a width x height buffer; smooth(in, out, eps) is the edge-aware base.
template <class Smooth>
void tonalMap(const float* src, float* dst, int width, int height, float highlights, float shadows, float contrast,
              Smooth&& smooth) {
    const float s = highlights < 0 ? 2.0f * highlights : highlights;
    const float k = 1.5f * contrast;
    const float epsS = 0.04f * (k * s + 1.0f);
    const float epsH = 0.04f * (k * shadows + 1.0f);
    auto inverted = [](float v) { return 1.0f - std::clamp(v, 0.0f, 1.0f); };

    // The source's saturation is kept aside: dst may be src, and the last pass needs it.
    grfx::Plane G(width, height), B(width, height), saturation(width, height);
    float* gp = G.data();
    const float* bp = B.data();
    float* sat = saturation.data();
    forEachPixel(width, height, [&](size_t i) {
        const float* p = src + 4 * i;
        gp[i] = 0.9f * luma(inverted(p[1]), inverted(p[2]), inverted(p[3]));
        float sr = std::max(0.0f, p[1]), sg = std::max(0.0f, p[2]), sb = std::max(0.0f, p[3]);
        float sMax = std::max({sr, sg, sb}), sMin = std::min({sr, sg, sb});
        sat[i] = (sMax - sMin > 0 && sMax > 0) ? (sMax - sMin) / sMax : 0.0f;
    });
    smooth(gp, B.data(), epsS);

    // On the inverted image: lifts the dark side of the inverse, i.e. the source's bright side.
    const float oS = 1.0f - 0.65f * s;
    // Each pixel is read before it is written, so dst may be src.
    forEachPixel(width, height, [&](size_t i) {
        const float* p = src + 4 * i;
        float* d = dst + 4 * i;
        if (!usable(bp[i])) {
            for (int c = 1; c <= 3; ++c) d[c] = std::max(0.0f, p[c]);
            gp[i] = luma(d[1], d[2], d[3]);
            return;
        }
        float h = toneGain(bp[i], oS);
        YCbCr yc = toYCbCr(inverted(p[1]), inverted(p[2]), inverted(p[3]));
        float y = yc.y * ((1.0f - h) * (1.0f - yc.y) + h);
        float inv[3];
        fromYCbCr(y, yc.cb, yc.cr, inv);
        for (int c = 1; c <= 3; ++c) d[c] = 1.0f - inv[c - 1] + std::max(0.0f, p[c] - 1.0f);
        gp[i] = luma(std::max(0.0f, d[1]), std::max(0.0f, d[2]), std::max(0.0f, d[3]));
    });
    smooth(gp, B.data(), epsH);

    const float oH = 1.0f - 0.65f * shadows;
    forEachPixel(width, height, [&](size_t i) {
        float* d = dst + 4 * i;
        float c[3] = {std::max(0.0f, d[1]), std::max(0.0f, d[2]), std::max(0.0f, d[3])};
        if (usable(bp[i])) {
            float h = toneGain(std::clamp(bp[i], 0.0f, 1.0f), oH);
            YCbCr yc = toYCbCr(c[0], c[1], c[2]);
            fromYCbCr(yc.y * ((1.0f - h) * yc.y + h), yc.cb, yc.cr, c);
        }
        requireFinite(c);
        // The source's saturation with the result's hue and value.
        const float S = sat[i];
        float r = std::max(0.0f, c[0]), g = std::max(0.0f, c[1]), b = std::max(0.0f, c[2]);
        float V = std::max({r, g, b});
        float C = V - std::min({r, g, b});
        float H = 0;
        if (C > 0) {
            if (V == r) {
                H = (g - b) / C;
                if (H < 0) H += 6.0f;
            } else if (V == g) {
                H = (b - r) / C + 2.0f;
            } else {
                H = (r - g) / C + 4.0f;
            }
        }
        float out[3] = {V, V, V};
        if (S > 0) {
            H -= 6.0f * std::floor(H / 6.0f);
            int sector = std::min(int(H), 5);
            float f = H - float(sector);
            float pv = V * (1.0f - S), q = V * (1.0f - S * f), u = V * (1.0f - S * (1.0f - f));
            const float table[6][3] = {{V, u, pv}, {q, V, pv}, {pv, V, u}, {pv, q, V}, {u, pv, V}, {V, pv, q}};
            std::copy(table[sector], table[sector] + 3, out);
        }
        requireFinite(out);
        for (int k = 0; k < 3; ++k) d[1 + k] = out[k];
    });
}

}  // namespace

void RDFX_TonalMap(const float* src, float* dst, int width, int height, float highlights, float shadows,
                   float contrast, float scale) {
    const float radius = baseRadius(width, scale);
    tonalMap(src, dst, width, height, highlights, shadows, contrast, [&](const float* in, float* out, float eps) {
        guided_filter_gray_fast(in, out, width, height, radius, eps);
    });
}

void RDFX_TonalMapBox(const float* src, float* dst, int width, int height, grfx::PixelRect box, float highlights,
                      float shadows, float contrast, float scale) {
    const float radius = baseRadius(width, scale);
    tonalMap(src, dst, int(box.width()), int(box.height()), highlights, shadows, contrast,
             [&](const float* in, float* out, float eps) {
                 grfx::guided_filter_fast_box<grfx::pixel_gray_t>(in, nullptr, out, uint64_t(width), uint64_t(height),
                                                                 box, radius, eps);
             });
}

int64_t RDFX_TonalMapMargin(int width, int height, float scale) {
    return 2 * grfx::fastGuidedMargin(uint64_t(width), uint64_t(height), baseRadius(width, scale));
}

void RDFX_SmartTone(const float* src, float* dst, int width, int height, float amount, float scale) {
    const float a = std::fabs(amount);
    const float eps = 0.04f * (1.5f * a + 1.0f);
    const float o = 1.0f - 0.65f * a;
    const bool darken = amount < 0;
    // Darkening maps the image into [0.5, 1], brightens there and maps back.
    auto prepared = [&](float v) { return darken ? (2.0f - v) * 0.5f : v; };
    grfx::Plane M(width, height), B(width, height);
    float* mp = M.data();
    forEachPixel(width, height, [&](size_t i) {
        const float* p = src + 4 * i;
        mp[i] = std::max({prepared(p[1]), prepared(p[2]), prepared(p[3])});
    });
    guided_filter_gray_fast(mp, B.data(), width, height, baseRadius(width, scale), eps);
    const float* bp = B.data();
    forEachPixel(width, height, [&](size_t i) {
        const float* p = src + 4 * i;
        float c[3] = {prepared(p[1]), prepared(p[2]), prepared(p[3])};
        if (usable(mp[i]) && usable(bp[i])) {
            float g = toneGain(bp[i], o);
            for (float& v : c) v *= g;
        }
        requireFinite(c);
        float* d = dst + 4 * i;
        for (int k = 0; k < 3; ++k) d[1 + k] = darken ? 2.0f - 2.0f * c[k] : c[k];
    });
}

float RDFX_SmartToneGetMaxTrusted(const float* src, const float* reference, int width, int height, float scale,
                                  float factor) {
    grfx::Plane M(width, height);
    float* mp = M.data();
    forEachPixel(width, height, [&](size_t i) {
        const float* p = src + 4 * i;
        mp[i] = std::max({p[1], p[2], p[3]});
    });
    const double shape = double(0.65f);
    // The minimum over pixels does not depend on the order in which they are visited. The
    // base is read pixel by pixel only, so it comes row by row.
    std::vector<float> mins(size_t(height), kNone);
    guided_filter_gray_fast_rows(mp, width, height, baseRadius(width, scale), 0.04f, [&](size_t y, const float* bp) {
        float m = kNone;
        for (size_t i = y * size_t(width), end = i + size_t(width); i < end; ++i) {
            float b = bp[i - y * size_t(width)];
            if (!(b > 0 && b < 1)) continue;
            float u = std::clamp(lumaOf(src + 4 * i), 0.0f, 1.0f);
            if (!(u > 0)) continue;
            float yr = lumaOf(reference + 4 * i);
            float w = yr < 0 ? 0.0000001f : std::min(1.0f, yr) + 0.0000001f;
            float q = w * factor / (u + 0.0000001f);
            // The amount at which T(b, 1 - 0.65 amount) equals q.
            float A = float((1.0 - (std::log(double(q)) / std::log(double(b)) + 1.0 - b) / (1.0 - b)) / shape);
            if (A <= 1.0f) m = std::min(m, std::clamp((1.0f - A) * (u * u) + A, 0.0f, 1.0f));
        }
        mins[y] = m;
    });
    float r = kNone;
    for (float v : mins) r = std::min(r, v);
    return std::min(1.0f, r);
}
