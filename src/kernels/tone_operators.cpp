#include "kernels/tone_operators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/guided_filter.h"
#include "kernels/tone_shared.h"
#include "platform/simd.h"

using namespace rdfx;

namespace {

constexpr float kNone = std::numeric_limits<float>::infinity();

// Smallest of rowMin(y) over all rows, rows in parallel; +inf when every row gives +inf.
template <class Fn>
float minOverRows(int height, Fn&& rowMin) {
    std::vector<float> mins(size_t(height), kNone);
    gw::parallelFor(size_t(height), [&](size_t y) GW_HOT { mins[y] = rowMin(y); });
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

[[gnu::always_inline]] inline v8f clamp01(v8f v) { return clamp8(v, 0.0f, 1.0f); }

// The source's saturation S with the hue and value of (r, g, b), all at least 0, in place,
// eight pixels at a time: the arithmetic of HSV and its sector table, the sector chosen by
// masks.
[[gnu::always_inline]] inline void withSaturation(v8f S, v8f& r, v8f& g, v8f& b) {
    const v8f zero = splat8(0.0f), one = splat8(1.0f);
    const v8f V = max8(max8(r, g), b);
    const v8f C = V - min8(min8(r, g), b);
    const v8i chroma = C > 0.0f;
    const v8f Cs = pick8(chroma, C, one);
    v8f hr = (g - b) / Cs;
    hr = pick8(hr < 0.0f, hr + 6.0f, hr);
    const v8f hg = (b - r) / Cs + 2.0f, hb = (r - g) / Cs + 4.0f;
    v8f H = pick8(chroma, pick8(V == r, hr, pick8(V == g, hg, hb)), zero);
    H -= 6.0f * floorByRint8(H / 6.0f);
    const v8f sector = min8(floorByRint8(H), splat8(5.0f));
    const v8f f = H - sector;
    const v8f pv = V * (1.0f - S), q = V * (1.0f - S * f), u = V * (1.0f - S * (1.0f - f));
    // Sectors 0 .. 5 give (V, u, pv), (q, V, pv), (pv, V, u), (pv, q, V), (u, pv, V), (V, pv, q).
    const v8f R = pick8(sector == 1.0f, q, pick8(sector == 4.0f, u, pick8((sector == 2.0f) | (sector == 3.0f), pv, V)));
    const v8f G = pick8(sector == 0.0f, u, pick8(sector == 3.0f, q, pick8(sector >= 4.0f, pv, V)));
    const v8f B = pick8(sector <= 1.0f, pv, pick8(sector == 2.0f, u, pick8(sector == 5.0f, q, V)));
    const v8i saturated = S > 0.0f;
    r = pick8(saturated, R, V);
    g = pick8(saturated, G, V);
    b = pick8(saturated, B, V);
}

// The tonal map of a width x height buffer; smoothRows(in, eps, emit) is the edge-aware base
// of in, handed row by row to emit(y, row) after in's row y was read for the last time.
template <class SmoothRows>
void tonalMap(const float* src, float* dst, int width, int height, float highlights, float shadows, float contrast,
              SmoothRows&& smoothRows) {
    const float s = highlights < 0 ? 2.0f * highlights : highlights;
    const float k = 1.5f * contrast;
    const float epsS = 0.04f * (k * s + 1.0f);
    const float epsH = 0.04f * (k * shadows + 1.0f);
    const size_t w = size_t(width);

    // The source's saturation is kept aside: dst may be src, and the last pass needs it.
    grfx::Plane G(width, height), saturation(width, height);
    float* gp = G.data();
    float* sat = saturation.data();
    forEachBlock(width, height, [&](size_t first, size_t n) {
        PlanarBlock p;
        p.load(src + 4 * first, n);
        alignas(32) float gray[kBlock], sv[kBlock];
        for (size_t j = 0; j < kBlock; j += 8) {
            const v8f r = load8(p.r + j), g = load8(p.g + j), b = load8(p.b + j), zero = splat8(0.0f);
            store8(gray + j, 0.9f * luma8(1.0f - clamp01(r), 1.0f - clamp01(g), 1.0f - clamp01(b)));
            const v8f sr = max8(zero, r), sg = max8(zero, g), sb = max8(zero, b);
            const v8f sMax = max8(max8(sr, sg), sb), sMin = min8(min8(sr, sg), sb);
            const v8i positive = sMax > 0.0f;
            store8(sv + j, pick8((sMax - sMin > 0.0f) & positive, (sMax - sMin) / pick8(positive, sMax, splat8(1.0f)), zero));
        }
        std::memcpy(gp + first, gray, n * sizeof(float));
        std::memcpy(sat + first, sv, n * sizeof(float));
    });

    // On the inverted image: lifts the dark side of the inverse, i.e. the source's bright side.
    // Each pixel is read before it is written, so dst may be src; the gray row is replaced by
    // the result's once the base has read it.
    const float oS = 1.0f - 0.65f * s;
    smoothRows(gp, epsS, [&](size_t y, const float* bp) {
        forEachPlanarBlockOfRow(src, w, y, [&](PlanarBlock& p, size_t first, size_t x0, size_t n) {
            alignas(32) float b[kBlock], h[kBlock], gray[kBlock];
            loadBlock(b, bp + x0, n, 1.0f);
            toneGainBlock(b, oS, h);
            for (size_t j = 0; j < kBlock; j += 8) {
                const v8f r = load8(p.r + j), g = load8(p.g + j), bl = load8(p.b + j), hj = load8(h + j);
                const v8f zero = splat8(0.0f);
                const YCbCr8 yc = toYCbCr8(1.0f - clamp01(r), 1.0f - clamp01(g), 1.0f - clamp01(bl));
                const v8f yv = yc.y * ((1.0f - hj) * (1.0f - yc.y) + hj);
                v8f inv[3];
                fromYCbCr8(yv, yc.cb, yc.cr, inv);
                const v8i use = usable8(load8(b + j));
                const v8f dr = pick8(use, 1.0f - inv[0] + max8(zero, r - 1.0f), max8(zero, r));
                const v8f dg = pick8(use, 1.0f - inv[1] + max8(zero, g - 1.0f), max8(zero, g));
                const v8f db = pick8(use, 1.0f - inv[2] + max8(zero, bl - 1.0f), max8(zero, bl));
                store8(p.r + j, dr), store8(p.g + j, dg), store8(p.b + j, db);
                store8(gray + j, luma8(max8(zero, dr), max8(zero, dg), max8(zero, db)));
            }
            p.storeColour(dst + 4 * first, n);
            std::memcpy(gp + first, gray, n * sizeof(float));
        });
    });

    const float oH = 1.0f - 0.65f * shadows;
    smoothRows(gp, epsH, [&](size_t y, const float* bp) {
        forEachPlanarBlockOfRow(dst, w, y, [&](PlanarBlock& p, size_t first, size_t x0, size_t n) {
            alignas(32) float base[kBlock], b[kBlock], h[kBlock], S[kBlock];
            loadBlock(base, bp + x0, n, 1.0f);
            for (size_t j = 0; j < kBlock; j += 8) store8(b + j, clamp01(load8(base + j)));
            toneGainBlock(b, oH, h);
            loadBlock(S, sat + first, n, 0.0f);
            for (size_t j = 0; j < kBlock; j += 8) {
                const v8f zero = splat8(0.0f), hj = load8(h + j);
                const v8f r = max8(zero, load8(p.r + j)), g = max8(zero, load8(p.g + j)), bl = max8(zero, load8(p.b + j));
                const YCbCr8 yc = toYCbCr8(r, g, bl);
                v8f c[3];
                fromYCbCr8(yc.y * ((1.0f - hj) * yc.y + hj), yc.cb, yc.cr, c);
                const v8i use = usable8(load8(base + j));
                store8(p.r + j, pick8(use, c[0], r)), store8(p.g + j, pick8(use, c[1], g)), store8(p.b + j, pick8(use, c[2], bl));
            }
            requireBlockFinite(p.r, p.g, p.b, n);
            for (size_t j = 0; j < kBlock; j += 8) {
                const v8f zero = splat8(0.0f);
                v8f r = max8(zero, load8(p.r + j)), g = max8(zero, load8(p.g + j)), bl = max8(zero, load8(p.b + j));
                withSaturation(load8(S + j), r, g, bl);
                store8(p.r + j, r), store8(p.g + j, g), store8(p.b + j, bl);
            }
            requireBlockFinite(p.r, p.g, p.b, n);
            p.storeColour(dst + 4 * first, n);
        });
    });
}

}  // namespace

void RDFX_TonalMap(const float* src, float* dst, int width, int height, float highlights, float shadows,
                   float contrast, float scale) {
    const float radius = baseRadius(width, scale);
    tonalMap(src, dst, width, height, highlights, shadows, contrast,
             [&](const float* in, float eps, const GuidedRowSink& emit) {
                 guided_filter_gray_fast_rows(in, width, height, radius, eps, emit);
             });
}

void RDFX_TonalMapBox(const float* src, float* dst, int width, int height, grfx::PixelRect box, float highlights,
                      float shadows, float contrast, float scale) {
    const float radius = baseRadius(width, scale);
    const int bw = int(box.width()), bh = int(box.height());
    tonalMap(src, dst, bw, bh, highlights, shadows, contrast, [&](const float* in, float eps, const GuidedRowSink& emit) {
        grfx::Plane base(bw, bh);
        grfx::guided_filter_fast_box<grfx::pixel_gray_t>(in, nullptr, base.data(), uint64_t(width), uint64_t(height),
                                                        box, radius, eps);
        gw::parallelFor(size_t(bh), [&](size_t y) GW_HOT { emit(y, base.data() + y * size_t(bw)); });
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
    // (2 - v) * 0.5 or (0 - v) * -1 = v exactly: one form without a branch in the loops.
    const float from = darken ? 2.0f : 0.0f, by = darken ? 0.5f : -1.0f;
    auto prepared = [&](v8f v) { return (from - v) * by; };
    grfx::Plane M(width, height);
    float* mp = M.data();
    forEachBlock(width, height, [&](size_t first, size_t n) {
        PlanarBlock p;
        p.load(src + 4 * first, n);
        alignas(32) float m[kBlock];
        for (size_t j = 0; j < kBlock; j += 8)
            store8(m + j, max8(max8(prepared(load8(p.r + j)), prepared(load8(p.g + j))), prepared(load8(p.b + j))));
        std::memcpy(mp + first, m, n * sizeof(float));
    });
    // The base comes row by row; dst row y is written only after source row y was read.
    const size_t w = size_t(width);
    guided_filter_gray_fast_rows(mp, width, height, baseRadius(width, scale), eps, [&](size_t y, const float* bp) {
        forEachPlanarBlockOfRow(src, w, y, [&](PlanarBlock& p, size_t first, size_t x0, size_t n) {
            alignas(32) float b[kBlock], m[kBlock], g[kBlock];
            loadBlock(b, bp + x0, n, 1.0f);
            loadBlock(m, mp + first, n, 1.0f);
            toneGainBlock(b, o, g);
            for (size_t j = 0; j < kBlock; j += 8) {
                const v8f gain = pick8(usable8(load8(m + j)) & usable8(load8(b + j)), load8(g + j), splat8(1.0f));
                store8(p.r + j, prepared(load8(p.r + j)) * gain);
                store8(p.g + j, prepared(load8(p.g + j)) * gain);
                store8(p.b + j, prepared(load8(p.b + j)) * gain);
            }
            requireBlockFinite(p.r, p.g, p.b, n);
            if (darken)
                for (size_t j = 0; j < kBlock; j += 8) {
                    store8(p.r + j, 2.0f - 2.0f * load8(p.r + j));
                    store8(p.g + j, 2.0f - 2.0f * load8(p.g + j));
                    store8(p.b + j, 2.0f - 2.0f * load8(p.b + j));
                }
            p.storeColour(dst + 4 * first, n);
        });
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
