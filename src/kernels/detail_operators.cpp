#include "kernels/detail_operators.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/colorspace.h"
#include "kernels/ctmf.h"
#include "kernels/fast_pow.h"
#include "kernels/guided_filter.h"
#include "kernels/resample.h"
#include "kernels/tone_shared.h"
#include "platform/filterworks/bilinear.h"

using namespace rdfx;

namespace {

// The recovery's gray value of an ARGB pixel: the largest of (2 - c) * 0.5 over R, G, B,
// i.e. 1 - min / 2.
inline float highlightsGray(const float* p) {
    return std::max({(2.0f - p[1]) * 0.5f, (2.0f - p[2]) * 0.5f, (2.0f - p[3]) * 0.5f});
}

void highlightsPlane(const float* src, float* M, int width, int height) {
    forEachPixel(width, height, [&](size_t i) { M[i] = highlightsGray(src + 4 * i); });
}

// toneGain by the fast base-2 logarithm and power: b^e = 2^(e log2 b), within 2e-6 relative
// for the exponents the recovery uses (|e| <= 1); b <= 0 or NaN gives no meaningful value
// and is never used.
inline float toneGainFast(float b, float o) {
    const float y = ((1.0f - o) * b + o - 1.0f) * grfx::log2Fast(b);
    const float k = __builtin_rintf(y);
    const float whole = grfx::pick(std::fabs(y) < 200.0f, k, 0.0f);  // inf and NaN: no scaling
    return grfx::fastpow_detail::exp2Scaled(y - whole, whole);
}

typedef float v8f __attribute__((vector_size(32)));

inline v8f load8(const float* p) {
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store8(float* p, v8f v) { std::memcpy(p, &v, sizeof v); }
inline v8f max8(v8f a, v8f b) { return a > b ? a : b; }

// out[i] = max(a[i], b[i]) for i in [0, n), a and b in that order as std::max takes them.
void maxRows(float* out, const float* a, const float* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store8(out + i, max8(load8(b + i), load8(a + i)));
    for (; i < n; ++i) out[i] = std::max(a[i], b[i]);
}

// Running maxima by van Herk and Gil-Werman: the line, padded by n copies of its end values
// on each side, is cut into blocks of k = 2n + 1; the window [x - n, x + n] is padded [x, x + 2n],
// which covers the end of x's block and the start of the next, so it is the larger of a
// suffix maximum and a prefix maximum: three comparisons a value, whatever n.

// One line of length `length` (values below 0 count as 0); out may be in. scratch is reused
// between calls.
void dilateLine(const float* in, float* out, int64_t length, int64_t n, std::vector<float>& scratch) {
    const int64_t L = length + 2 * n, k = 2 * n + 1;
    scratch.resize(size_t(2 * L));
    float* prefix = scratch.data();
    float* suffix = prefix + L;
    for (int64_t j = 0; j < L; ++j) {
        const float v = std::max(0.0f, in[std::clamp<int64_t>(j - n, 0, length - 1)]);
        prefix[j] = j % k == 0 ? v : std::max(prefix[j - 1], v);
    }
    for (int64_t j = L - 1; j >= 0; --j) {
        const float v = std::max(0.0f, in[std::clamp<int64_t>(j - n, 0, length - 1)]);
        suffix[j] = (j % k == k - 1 || j == L - 1) ? v : std::max(suffix[j + 1], v);
    }
    for (int64_t x = 0; x < length; ++x) out[x] = std::max(suffix[x], prefix[x + 2 * n]);
}

// The same down the columns of a width x height plane, rows of output in parallel blocks:
// row(j) is padded row j, emit(y, maxima) takes output row y.
template <class Row, class Emit>
void dilateColumns(int64_t height, int64_t n, size_t width, Row&& row, Emit&& emit) {
    const int64_t k = 2 * n + 1;
    gw::parallelFor(size_t((height + k - 1) / k), [&](size_t b) {
        const int64_t y0 = int64_t(b) * k, y1 = std::min(height, y0 + k);
        // Suffix maxima of the block (padded rows y0 .. y0 + k - 1, all inside the padding as
        // y0 < height), then the prefix maximum of the next block, grown row by row.
        std::vector<float> suffix(size_t(k) * width), prefix(width), out(width);
        std::memcpy(suffix.data() + size_t(k - 1) * width, row(y0 + k - 1), width * sizeof(float));
        for (int64_t i = k - 2; i >= 0; --i)
            maxRows(suffix.data() + size_t(i) * width, suffix.data() + size_t(i + 1) * width, row(y0 + i), width);
        emit(size_t(y0), suffix.data());  // the window of y0 is the whole block
        for (int64_t y = y0 + 1; y < y1; ++y) {
            if (y == y0 + 1)
                std::memcpy(prefix.data(), row(y0 + k), width * sizeof(float));
            else
                maxRows(prefix.data(), prefix.data(), row(y + 2 * n), width);
            maxRows(out.data(), suffix.data() + size_t(y - y0) * width, prefix.data(), width);
            emit(size_t(y), out.data());
        }
    });
}

}  // namespace

namespace {
// The rows of an image in memory.
RDFX_RowSource rowsOf(const float* src, int width) {
    return [src, width](size_t y, float*) { return src + y * size_t(width) * 4; };
}
}  // namespace

void RDFX_FastApplying(const float* src, float* dst, int width, int height, const RDFX_Operator& op) {
    RDFX_FastApplyingRows(rowsOf(src, width), dst, width, height, op);
}

void RDFX_FastApplyingRows(const RDFX_RowSource& rows, float* dst, int width, int height, const RDFX_Operator& op) {
    const size_t rowOut = size_t(width) * 4;
    const int ws = width / 2;
    const int hs = ws > 0 ? int(int64_t(height) * ws / width) : 0;
    if (ws == 0 || hs == 0) {  // too small to halve: run the operator on the image itself
        gw::parallelFor(size_t(height), [&](size_t y) {
            float* d = dst + y * rowOut;
            const float* s = rows(y, d);
            if (s != d) std::memcpy(d, s, rowOut * sizeof(float));
        });
        op(dst, dst, width, height);
        return;
    }
    std::vector<size_t> column(static_cast<size_t>(ws));
    for (size_t x = 0; x < column.size(); ++x) column[x] = x * size_t(width) / size_t(ws) * 4;
    // Calls fn(x, source pixel) for the nearest samples of small row y, from any thread.
    auto sampleRow = [&](size_t y, auto&& fn) {
        thread_local std::vector<float> scratch;
        scratch.resize(rowOut);
        const float* row = rows(y * size_t(height) / size_t(hs), scratch.data());
        for (size_t x = 0; x < column.size(); ++x) fn(x, row + column[x]);
    };
    grfx::AlignedImage S(ws, hs);
    float* sp = S.data();
    gw::parallelFor(size_t(hs), [&](size_t y) {
        sampleRow(y, [&](size_t x, const float* o) { std::memcpy(sp + 4 * (y * size_t(ws) + x), o, 4 * sizeof(float)); });
    });
    op(sp, sp, ws, hs);
    // The ratio of the processed to the original small pixel, in place of the small image.
    std::vector<uint8_t> alphaKept(size_t(hs), 1);
    gw::parallelFor(size_t(hs), [&](size_t y) {
        sampleRow(y, [&](size_t x, const float* o) {
            float* p = sp + 4 * (y * size_t(ws) + x);
            for (int c = 0; c < 4; ++c) p[c] = (p[c] + 0.0001f) / (o[c] + 0.0001f);
            if (p[0] != 1.0f) alphaKept[y] = 0;
        });
    });
    // The ratio enlarged bilinearly row by row and applied at once, never held at full size.
    if (std::find(alphaKept.begin(), alphaKept.end(), 0) != alphaKept.end()) {
        const float* const small[1] = {sp};
        filterworks::bilinearRows<4>(small, ws, hs, width, height,
                                     [&](size_t y, float* const* r, float w0, float w1, float* up) {
                                         filterworks::blendRows(up, r[0], r[1], w0, w1, rowOut);
                                         float* d = dst + y * rowOut;
                                         const float* s = rows(y, d);
                                         for (size_t c = 0; c < rowOut; ++c) d[c] = s[c] * up[c];
                                     });
        return;
    }
    // An operator that keeps alpha leaves an alpha ratio of exactly 1 everywhere, whose
    // enlargement is the sum of the bilinear weights: R, G, B ratios alone are kept (a quarter
    // less memory while the full-size pixels are written), and alpha is scaled by the weights
    // of each column and row, the same numbers the four-channel enlargement gives.
    const size_t n = size_t(ws) * size_t(hs);
    std::unique_ptr<float, gw::FreeDeleter> rgb = gw::allocateBufferOf<float>(n * 3 * sizeof(float));
    if (!rgb) throw std::bad_alloc();
    gw::parallelForRange(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            for (size_t c = 0; c < 3; ++c) rgb.get()[i * 3 + c] = sp[i * 4 + 1 + c];
    }, 4096);
    S = grfx::AlignedImage();
    const float sx = filterworks::cornerAlignedScale(ws, width);
    std::vector<float> alphaColumn(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {  // the taps of bilinearRows over a constant 1
        const float u = float(x) * sx;
        const int x0 = std::min(int(u), ws - 1);
        const float f = u - float(x0);
        alphaColumn[size_t(x)] = (1 - f) * 1.0f + f * 1.0f;
    }
    const float* const small[1] = {rgb.get()};
    filterworks::bilinearRows<3>(small, ws, hs, width, height,
                                 [&](size_t y, float* const* r, float w0, float w1, float* up) {
                                     filterworks::blendRows(up, r[0], r[1], w0, w1, size_t(width) * 3);
                                     float* d = dst + y * rowOut;
                                     const float* s = rows(y, d);
                                     for (size_t x = 0; x < size_t(width); ++x) {
                                         const float a = alphaColumn[x];
                                         d[4 * x] = s[4 * x] * (w0 * a + w1 * a);
                                         for (size_t c = 0; c < 3; ++c) d[4 * x + 1 + c] = s[4 * x + 1 + c] * up[3 * x + c];
                                     }
                                 });
}

void RDFX_Highlights(const float* src, float* dst, int width, int height, float amount, float scale) {
    // The source is read again after dst is written; keep a copy when they are one buffer.
    grfx::AlignedImage copy;
    const float* C = src;
    if (dst == src) {
        copy = grfx::AlignedImage(width, height);
        std::memcpy(copy.data(), src, copy.floatCount() * sizeof(float));
        C = copy.data();
    }
    grfx::Plane M(width, height), B(width, height);
    highlightsPlane(C, M.data(), width, height);
    guided_filter_gray_fast(M.data(), B.data(), width, height, float(width) * scale * kBaseRadiusFactor * kInv1024,
                            (amount + 1.0f) * 0.04f);
    const float *mp = M.data(), *bp = B.data();
    const float c0 = 1.0f - 0.65f * amount;
    const size_t w = size_t(width);
    gw::parallelFor(size_t(height), [&](size_t y) {
        // Blocks of a row: the recovered colours, both colours in L*a*b* by the row
        // conversions, then the new lightness with the chroma of the original colour.
        constexpr size_t kChunk = 256;
        float lab[kChunk * 3], changed[kChunk * 3];
        for (size_t start = 0; start < w; start += kChunk) {
            const size_t n = std::min(kChunk, w - start), first = y * w + start;
            for (size_t j = 0; j < n; ++j) {
                const float* p = C + 4 * (first + j);
                const float m = mp[first + j], b = bp[first + j];
                const float s = std::clamp(2.0f - 2.0f * std::min(1.0f, b), 0.0f, 1.0f);
                const float o = (1.0f - c0) * (1.0f - s) + c0;
                const float h = toneGainFast(b, o);
                const bool recover = usable(m) & usable(b);
                for (int c = 0; c < 3; ++c) {
                    lab[3 * j + c] = p[1 + c];
                    changed[3 * j + c] = grfx::pick(recover, 2.0f - (2.0f - p[1 + c]) * h, p[1 + c]);
                }
            }
            Rgb2LabRow(lab, lab, n, 3);
            Rgb2LabRow(changed, changed, n, 3);
            for (size_t j = 0; j < n; ++j) lab[3 * j] = changed[3 * j];
            Lab2RgbRow(lab, lab, n, 3);
            for (size_t j = 0; j < n; ++j) {
                float* d = dst + 4 * (first + j);
                d[0] = C[4 * (first + j)];
                d[1] = lab[3 * j];
                d[2] = lab[3 * j + 1];
                d[3] = lab[3 * j + 2];
            }
        }
    });

    // Over-range pixels: their colour is spread by the ratio of the result to the luma there.
    double sum[3] = {0, 0, 0}, sumY = 0;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) {
        float y0 = lumaOf(C + 4 * i);
        if (!(y0 > 1.0f)) continue;
        for (int c = 0; c < 3; ++c) sum[c] += dst[4 * i + 1 + c];
        sumY += y0;
    }
    float k[3];
    for (int c = 0; c < 3; ++c) k[c] = float(std::clamp(sum[c] / sumY, 0.0, 1.0));
    forEachPixel(width, height, [&](size_t i) {
        float y0 = lumaOf(C + 4 * i);
        if (!(y0 > 1.0f)) return;
        float l = std::clamp(y0 - 1.0f, 0.0f, 1.0f);
        float* d = dst + 4 * i;
        float yd = lumaOf(d);
        for (int c = 0; c < 3; ++c) {
            if (!(k[c] > 1e-6f)) continue;  // a channel with no light left over range stays as it is
            float v = d[1 + c];
            d[1 + c] = v + (v / k[c] - v) * l * yd;
        }
    });
}

float RDFX_HighlightsEstimate(const float* src, int width, int height, float scale) {
    return RDFX_HighlightsEstimateRows(rowsOf(src, width), width, height, scale);
}

float RDFX_HighlightsEstimateRows(const RDFX_RowSource& rows, int width, int height, float scale) {
    const size_t w = size_t(width), h = size_t(height);
    // One pass over the rows: the gray plane and each row's largest V.
    grfx::Plane M(width, height);
    std::vector<float> rowMax(h, 0.0f);
    gw::parallelForRange(h, [&](size_t begin, size_t end) {
        std::vector<float> scratch(w * 4);
        for (size_t y = begin; y < end; ++y) {
            const float* r = rows(y, scratch.data());
            float* g = M.data() + y * w;
            float m = 0.0f;
            for (size_t x = 0; x < w; ++x) {
                g[x] = highlightsGray(r + 4 * x);
                const float V = std::max({r[4 * x + 1], r[4 * x + 2], r[4 * x + 3]});
                if (V > m) m = V;
            }
            rowMax[y] = m;
        }
    }, 8);
    // The running maximum of V (from 1) decides which pixel counts, in row order. The
    // threshold a row starts with is the largest V before it (at least 1), so rows scan
    // independently, only those that reach it, and the last row that sets a result gives
    // the result of the sequential scan.
    std::vector<float> entering(h, 1.0f);
    for (size_t y = 1; y < h; ++y) entering[y] = std::max(entering[y - 1], rowMax[y - 1]);
    std::vector<float> rowResult(h, 0.0f);
    std::vector<uint8_t> rowSets(h, 0);
    guided_filter_gray_fast_rows(M.data(), w, h, scale * kBaseRadiusFactor * float(width) * kInv1024, 0.04f,
                                 [&](size_t y, const float* bp) {
        if (!(rowMax[y] >= entering[y])) return;
        thread_local std::vector<float> scratch;
        scratch.resize(w * 4);
        const float* r = rows(y, scratch.data());
        float threshold = entering[y];
        for (size_t x = 0; x < w; ++x) {
            const float* p = r + 4 * x;
            float V = std::max({p[1], p[2], p[3]});
            if (!(V >= threshold)) continue;
            float b = bp[x];
            auto amountFor = [&](float c) {
                return (1.0f - (std::log(1.0f / (2.0f - c)) / std::log(b) + 1.0f - b) / (1.0f - b)) / 0.65f;
            };
            // The largest channel; on ties blue wins over green, green over red.
            int largest = p[3] >= p[2] && p[3] >= p[1] ? 3 : (p[2] >= p[1] ? 2 : 1);
            float k = amountFor(p[largest]);
            if (k <= 1.0f) rowResult[y] = k, rowSets[y] = 1;
            threshold = V;
        }
    });
    for (size_t y = h; y-- > 0;)
        if (rowSets[y]) return rowResult[y];
    return 0.0f;
}

void RDFX_DetailsMaskARGBFFFF(const float* src, float* mask, int width, int height, RDFX_ProgressHook progress,
                              float radius) {
    const size_t w = size_t(width);
    auto report = [&](int64_t steps) {
        if (progress) progress(steps);
    };
    // The filtered image is only compared with the source pixel by pixel: row by row, never
    // held at full size.
    guided_filter_argb_fast_rows(src, width, height, radius * 3.8999999f, 1.0f, [&](size_t y, const float* fp) {
        const float* sp = src + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            float d = std::max({std::fabs(sp[4 * x + 1] - fp[4 * x + 1]), std::fabs(sp[4 * x + 2] - fp[4 * x + 2]),
                                std::fabs(sp[4 * x + 3] - fp[4 * x + 3])});
            mask[y * w + x] = std::clamp(d * 0.2f * 30.0f, 0.0f, 1.0f);
        }
        report(width / 4);
    });
    // Dilation by a square of side 2n + 1 (never below 0), rows in place, then columns into a
    // gray plane that the box mean takes back into mask; the largest value of a window is
    // exact whichever way it is found.
    const int64_t n = int64_t(5.0f * radius);
    grfx::Plane F(width, height);
    float* plane = F.data();
    gw::parallelFor(size_t(height), [&](size_t y) {
        thread_local std::vector<float> scratch;
        dilateLine(mask + y * w, mask + y * w, width, n, scratch);
        report(width / 2);
    });
    dilateColumns(
        height, n, w, [&](int64_t j) { return mask + size_t(std::clamp<int64_t>(j - n, 0, height - 1)) * w; },
        [&](size_t y, const float* row) {
            float* out = plane + y * w;
            for (size_t x = 0; x < w; ++x) out[x] = std::clamp((row[x] - 0.5f) * 2.0f + 0.5f, 0.0f, 1.0f);
            report(width / 4);
        });
    RDFX_FastBlurPlanarF(mask, plane, width, height, int(radius * 10.0f));
}

void RDFX_ClarityRowsARGBFFFF(const float* src, int width, int height, float amount, float scale,
                              const std::function<void(size_t y, const float* row)>& emit) {
    const float widthUnits = float(width) * kInv1024;
    grfx::Plane X(width, height), M(width, height), M2(width, height);
    float* xp = X.data();
    float* mp = M.data();
    // The detail layer goes to X; M keeps the overlay off the strongest details. The filtered
    // image is read pixel by pixel only, so it comes row by row.
    const size_t w = size_t(width);
    guided_filter_argb_fast_rows(src, width, height, 50.0f * scale * widthUnits, 0.12f, [&](size_t y, const float* fp) {
        for (size_t x0 = 0; x0 < w; ++x0) {
            const size_t i = y * w + x0;
            float x = std::clamp(lumaOf(src + 4 * i) - lumaOf(fp + 4 * x0) + 0.5f, 0.0f, 1.0f);
            xp[i] = x;
            mp[i] = (x > 0.7647059f || x < 0.23529412f) ? 0.0f : 1.0f;
        }
    });
    guided_filter_gray_fast(mp, M2.data(), width, height, float(int(scale * 20.0f * widthUnits)), 0.12f);
    const float* m2 = M2.data();
    gw::parallelForRange(size_t(height), [&](size_t begin, size_t end) {
        std::vector<float> row(w * 4);
        for (size_t y = begin; y < end; ++y) {
            for (size_t x0 = 0; x0 < w; ++x0) {
                const size_t i = y * w + x0;
                float t = std::clamp(amount * m2[i], 0.0f, 1.0f);
                float x = xp[i];
                for (int k = 1; k <= 3; ++k) {
                    float c = src[4 * i + k];
                    float v = c < 0.5f ? 2.0f * c * x : 1.0f - 2.0f * (1.0f - c) * (1.0f - x);
                    row[4 * x0 + k] = c + (v - c) * t;
                }
            }
            emit(y, row.data());
        }
    }, 8);
}

void RDFX_ClarityARGBFFFF(float* dst, const float* src, int width, int height, float amount, float scale) {
    GW_REQUIRE(dst != src, "dst != src");
    const size_t w = size_t(width);
    RDFX_ClarityRowsARGBFFFF(src, width, height, amount, scale, [&](size_t y, const float* row) {
        float* out = dst + y * w * 4;
        for (size_t x = 0; x < w; ++x)
            for (int k = 1; k <= 3; ++k) out[4 * x + k] = row[4 * x + k];
    });
}

void RDFX_MicroSharpness(const float* src, float* dst, uint64_t width, uint64_t height, float zoom, float amount,
                         float radius, float dehalo, float edgeStrength) {
    const int w = int(width), h = int(height);
    const float r = zoom * radius * float(w) / float(std::min(w, 1024));
    grfx::Plane E(w, h);
    RDFX_MakeEdgesMaskARGBToPlanarF(src, E.data(), width, height, edgeStrength, 10.0f);
    // The blur goes to dst, or to scratch when dst is the source: every pixel of the result
    // then reads only its own source pixel, so it can be written over it.
    grfx::AlignedImage scratch;
    float* blurred = dst;
    if (dst == src) {
        scratch = grfx::AlignedImage(w, h);
        blurred = scratch.data();
    }
    RDFX_GaussianBlurARGBFFFF(blurred, src, w, h, r);
    const float* ep = E.data();
    forEachPixel(w, h, [&](size_t i) {
        const float* p = src + 4 * i;
        float* d = dst + 4 * i;
        float m = ep[i];
        float ys = std::min(1.0f, lumaOf(p));
        float yb = std::min(1.0f, lumaOf(blurred + 4 * i));
        float D = ys - yb;
        float s = std::fabs(16.0f * D) * dehalo;
        float W = s < 0 ? 1.0f : 1.0f - std::min(1.0f, s);
        float A = W * D;
        if (A > 0) A += (std::clamp(std::log(A) / 10.0f, 0.0f, 1.0f) - A) * dehalo;
        float y = std::clamp(ys * (A * amount + 1.0f), 0.0f, 1.0f);
        YCbCr yc = toYCbCr(p[1], p[2], p[3]);
        float c2[3];
        fromYCbCr(y, yc.cb, yc.cr, c2);
        for (int k = 0; k < 3; ++k) d[1 + k] = std::clamp(p[1 + k] + (c2[k] - p[1 + k]) * m, 0.0f, 1.0f);
        d[0] = 1.0f;
    });
}

void RDFX_MedianFilterARGB8(unsigned char* dst, const unsigned char* src, int width, int height, int radius) {
    ctmf(src, dst, width, height, 4 * width, 4 * width, radius, 4, 524288);
}
