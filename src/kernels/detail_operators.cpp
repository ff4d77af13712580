#include "kernels/detail_operators.h"

#include <algorithm>
#include <array>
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
#include "kernels/pixel_blocks.h"
#include "kernels/resample.h"
#include "kernels/tone_shared.h"
#include "platform/filterworks/bilinear.h"
#include "platform/simd.h"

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

// out[i] = max(a[i], b[i]) for i in [0, n), a and b in that order as std::max takes them.
void maxRows(float* out, const float* a, const float* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store8(out + i, max8(load8(a + i), load8(b + i)));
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
    gw::parallelFor(size_t((height + k - 1) / k), [&](size_t b) GW_HOT {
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
        gw::parallelFor(size_t(height), [&](size_t y) GW_HOT {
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
    gw::parallelFor(size_t(hs), [&](size_t y) GW_HOT {
        sampleRow(y, [&](size_t x, const float* o) { std::memcpy(sp + 4 * (y * size_t(ws) + x), o, 4 * sizeof(float)); });
    });
    op(sp, sp, ws, hs);
    // The ratio of the processed to the original small pixel, in place of the small image.
    std::vector<uint8_t> alphaKept(size_t(hs), 1);
    gw::parallelFor(size_t(hs), [&](size_t y) GW_HOT {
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
    gw::parallelForRange(n, [&](size_t begin, size_t end) GW_HOT {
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
    // Once dst is written only the source's luma is read again: it is kept aside, so dst
    // may be src without a copy of the image.
    grfx::Plane M(width, height), Y0(width, height);
    float* mp = M.data();
    float* yp = Y0.data();
    highlightsPlane(src, mp, width, height);
    forEachPixel(width, height, [&](size_t i) { yp[i] = lumaOf(src + 4 * i); });
    const float c0 = 1.0f - 0.65f * amount;
    const size_t w = size_t(width);
    // The base comes row by row; dst row y is written only after source row y was read.
    guided_filter_gray_fast_rows(mp, width, height, float(width) * scale * kBaseRadiusFactor * kInv1024,
                                 (amount + 1.0f) * 0.04f, [&](size_t y, const float* bp) {
        // Blocks of a row: the recovered colours, both colours in L*a*b* by the row
        // conversions, then the new lightness with the chroma of the original colour.
        constexpr size_t kChunk = 256;
        float lab[kChunk * 3], changed[kChunk * 3];
        alignas(32) float base[kChunk], gain[kChunk];
        for (size_t start = 0; start < w; start += kChunk) {
            const size_t n = std::min(kChunk, w - start), first = y * w + start;
            loadBlock(base, bp + start, n, 1.0f);
            for (size_t j = 0; j < kChunk; j += 8) {
                const v8f b = load8(base + j);
                const v8f sv = clamp8(2.0f - 2.0f * min8(splat8(1.0f), b), 0.0f, 1.0f);
                store8(gain + j, toneGainFast8(b, (1.0f - c0) * (1.0f - sv) + c0));
            }
            for (size_t j = 0; j < n; ++j) {
                const float* p = src + 4 * (first + j);
                const bool recover = usable(mp[first + j]) & usable(base[j]);
                for (int c = 0; c < 3; ++c) {
                    lab[3 * j + c] = p[1 + c];
                    changed[3 * j + c] = recover ? 2.0f - (2.0f - p[1 + c]) * gain[j] : p[1 + c];
                }
            }
            Rgb2LabRow(lab, lab, n, 3);
            Rgb2LabRow(changed, changed, n, 3);
            for (size_t j = 0; j < n; ++j) lab[3 * j] = changed[3 * j];
            Lab2RgbRow(lab, lab, n, 3);
            for (size_t j = 0; j < n; ++j) {
                float* d = dst + 4 * (first + j);
                d[0] = src[4 * (first + j)];
                d[1] = lab[3 * j];
                d[2] = lab[3 * j + 1];
                d[3] = lab[3 * j + 2];
            }
        }
    });

    // Over-range pixels: their colour is spread by the ratio of the result to the luma there.
    // Sums by rows in parallel, then the rows in order.
    std::vector<std::array<double, 4>> rowSums(static_cast<size_t>(height));
    gw::parallelFor(size_t(height), [&](size_t y) GW_HOT {
        std::array<double, 4> sum{};
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            const float y0 = yp[i];
            if (!(y0 > 1.0f)) continue;
            for (int c = 0; c < 3; ++c) sum[size_t(c)] += dst[4 * i + 1 + c];
            sum[3] += y0;
        }
        rowSums[y] = sum;
    });
    double sum[3] = {0, 0, 0}, sumY = 0;
    for (const auto& r : rowSums) {
        for (int c = 0; c < 3; ++c) sum[c] += r[size_t(c)];
        sumY += r[3];
    }
    if (!(sumY > 0)) return;  // nothing over range
    float k[3];
    for (int c = 0; c < 3; ++c) k[c] = float(std::clamp(sum[c] / sumY, 0.0, 1.0));
    forEachPixel(width, height, [&](size_t i) {
        const float y0 = yp[i];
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
    gw::parallelForRange(h, [&](size_t begin, size_t end) GW_HOT {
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
    gw::parallelFor(size_t(height), [&](size_t y) GW_HOT {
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
    grfx::Plane X(width, height), M(width, height);
    float* xp = X.data();
    float* mp = M.data();
    // The detail layer goes to X; M keeps the overlay off the strongest details. The filtered
    // images are read pixel by pixel only, so they come row by row.
    const size_t w = size_t(width);
    guided_filter_argb_fast_rows(src, width, height, 50.0f * scale * widthUnits, 0.12f, [&](size_t y, const float* fp) {
        forEachBlockOfRow(w, [&](size_t x0, size_t n) {
            const size_t first = y * w + x0;
            PlanarBlock s, f;
            s.load(src + 4 * first, n);
            f.load(fp + 4 * x0, n);
            alignas(32) float x[kBlock], m[kBlock];
            for (size_t j = 0; j < kBlock; j += 8) {
                const v8f xv = clamp8(luma8(load8(s.r + j), load8(s.g + j), load8(s.b + j)) -
                                          luma8(load8(f.r + j), load8(f.g + j), load8(f.b + j)) + 0.5f,
                                      0.0f, 1.0f);
                store8(x + j, xv);
                store8(m + j, pick8((xv > 0.7647059f) | (xv < 0.23529412f), splat8(0.0f), splat8(1.0f)));
            }
            std::memcpy(xp + first, x, n * sizeof(float));
            std::memcpy(mp + first, m, n * sizeof(float));
        });
    });
    guided_filter_gray_fast_rows(mp, width, height, float(int(scale * 20.0f * widthUnits)), 0.12f,
                                 [&](size_t y, const float* m2) {
                                     thread_local std::vector<float> row;
                                     row.resize(w * 4);
                                     forEachBlockOfRow(w, [&](size_t x0, size_t n) {
                                         const size_t first = y * w + x0;
                                         PlanarBlock s;
                                         s.load(src + 4 * first, n);
                                         alignas(32) float x[kBlock], t[kBlock];
                                         loadBlock(x, xp + first, n, 0.0f);
                                         loadBlock(t, m2 + x0, n, 0.0f);
                                         for (size_t j = 0; j < kBlock; j += 8) {
                                             const v8f tj = clamp8(amount * load8(t + j), 0.0f, 1.0f), xj = load8(x + j);
                                             auto blend = [&](float* ch) {
                                                 const v8f c = load8(ch + j);
                                                 const v8f v = pick8(c < 0.5f, 2.0f * c * xj,
                                                                     1.0f - 2.0f * (1.0f - c) * (1.0f - xj));
                                                 store8(ch + j, c + (v - c) * tj);
                                             };
                                             blend(s.r), blend(s.g), blend(s.b);
                                         }
                                         s.store(row.data() + 4 * x0, n);
                                     });
                                     emit(y, row.data());
                                 });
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
    // Only the luma of the blurred image is used, and the blur is linear: the luma plane is
    // blurred, not the image (a quarter of the work, no full-size colour scratch). Every
    // result pixel reads only its own source pixel, so dst may be src.
    grfx::Plane Y(w, h), E(w, h);
    RDFX_ARGBtoGrayF(src, Y.data(), unsigned(w), unsigned(h));
    RDFX_MakeEdgesMaskLumaToPlanarF(Y.data(), E.data(), width, height, edgeStrength, 10.0f);
    grfx::Plane blurred(w, h);
    RDFX_GaussianBlurF(blurred.data(), Y.data(), w, h, r);
    const float *yp = Y.data(), *bp = blurred.data(), *ep = E.data();
    constexpr float kLn2Tenth = 0.0693147180559945f;  // ln 2 / 10
    forEachBlock(w, h, [&](size_t first, size_t n) {
        PlanarBlock p;
        p.load(src + 4 * first, n);
        alignas(32) float ys[kBlock], yb[kBlock], mk[kBlock];
        loadBlock(ys, yp + first, n, 0.0f);
        loadBlock(yb, bp + first, n, 0.0f);
        loadBlock(mk, ep + first, n, 0.0f);
        for (size_t j = 0; j < kBlock; j += 8) {
            const v8f one = splat8(1.0f), zero = splat8(0.0f);
            const v8f s0 = min8(one, load8(ys + j));
            const v8f D = s0 - min8(one, load8(yb + j));
            const v8f s = abs8(16.0f * D) * dehalo;
            const v8f W = pick8(s < 0.0f, one, 1.0f - min8(one, s));
            v8f A = W * D;
            // clamp(ln A / 10, 0, 1) is 0 for A <= 1, where ln A <= 0.
            const v8f lnTerm = pick8(A > 1.0f, min8(one, log2Fast8(A) * kLn2Tenth), zero);
            A = pick8(A > 0.0f, A + (lnTerm - A) * dehalo, A);
            const v8f y = clamp8(s0 * (A * amount + 1.0f), 0.0f, 1.0f);
            const v8f r0 = load8(p.r + j), g0 = load8(p.g + j), b0 = load8(p.b + j), m = load8(mk + j);
            const YCbCr8 yc = toYCbCr8(r0, g0, b0);
            v8f c2[3];
            fromYCbCr8(y, yc.cb, yc.cr, c2);
            store8(p.r + j, clamp8(r0 + (c2[0] - r0) * m, 0.0f, 1.0f));
            store8(p.g + j, clamp8(g0 + (c2[1] - g0) * m, 0.0f, 1.0f));
            store8(p.b + j, clamp8(b0 + (c2[2] - b0) * m, 0.0f, 1.0f));
            store8(p.a + j, one);
        }
        p.store(dst + 4 * first, n);
    });
}

void RDFX_MedianFilterARGB8(unsigned char* dst, const unsigned char* src, int width, int height, int radius) {
    ctmf(src, dst, width, height, 4 * width, 4 * width, radius, 4, 524288);
}
