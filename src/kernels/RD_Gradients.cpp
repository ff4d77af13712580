// Approximate Gaussians from repeated box means, luma gradients and their weighted average,
// the gradient map, the edge convolution and the 8-bit box blurs of the RDFX_ family.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/RD_Effects.h"
#include "kernels/buffers.h"
#include "kernels/byte_conversions.h"
#include "kernels/pixel_blocks.h"
#include "platform/error.h"
#include "platform/filterworks/filterworks.h"
#include "platform/large_buffer.h"
#include "platform/parallel.h"
#include "platform/simd.h"

namespace {

namespace v8 = grfx::v8;
using grfx::v8::loadLanes;
using grfx::v8::storeLanes;
using grfx::v8::widen;
typedef uint16_t Words __attribute__((vector_size(32)));
typedef uint32_t Wide __attribute__((vector_size(64)));
typedef float Floats16 __attribute__((vector_size(64)));
typedef uint32_t Sums8 __attribute__((vector_size(32)));
typedef uint32_t Sums4 __attribute__((vector_size(16)));

// Sixteen samples of four-channel pixels with the alpha lanes (every fourth) opaque.
[[gnu::always_inline]] inline Floats16 alphaLanes(Floats16 f) {
    typedef int32_t Lanes16 __attribute__((vector_size(64)));
    const Lanes16 alpha{-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0};
    return alpha ? Floats16{} + 1.0f : f;
}

inline size_t pixels(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

void requireImage(const void* dst, const void* src, int width, int height) {
    GW_REQUIRE(dst && src && width > 0 && height > 0, "dst && src && width > 0 && height > 0");
}

inline int clampInt(int64_t v, int lo, int hi) { return static_cast<int>(v < lo ? lo : (v > hi ? hi : v)); }

// Rows [begin, end) of a plane in parallel blocks.
template <class Fn>
void forRows(int height, Fn&& fn) {
    gw::parallelForRange(static_cast<size_t>(height), fn, 8);
}

}  // namespace

void RDFX_FastGaussianBlurPlanarF(float* dst, const float* src, int width, int height, int radius) {
    requireImage(dst, src, width, height);
    const int r = static_cast<int>(static_cast<float>(radius) * 0.39f);
    grfx::Plane temporary(width, height);
    RDFX_FastBlurPlanarF(dst, src, width, height, r);
    RDFX_FastBlurPlanarF(temporary.data(), dst, width, height, r);
    RDFX_FastBlurPlanarF(dst, temporary.data(), width, height, r);
}

void RDFX_FastGaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius) {
    requireImage(dst, src, width, height);
    const int r = static_cast<int>(static_cast<float>(radius) * 0.39f);
    grfx::AlignedImage temporary(width, height);
    if (dst == src) {  // the box blur wants distinct buffers: src -> t -> dst -> t -> dst
        RDFX_FastBlurARGBFFFF(temporary.data(), src, width, height, r);
        RDFX_FastBlurARGBFFFF(dst, temporary.data(), width, height, r);
        RDFX_FastBlurARGBFFFF(temporary.data(), dst, width, height, r);
        gw::copyLargeBuffer(dst, temporary.data(), temporary.floatCount() * sizeof(float));
        return;
    }
    RDFX_FastBlurARGBFFFF(dst, src, width, height, r);
    RDFX_FastBlurARGBFFFF(temporary.data(), dst, width, height, r);
    RDFX_FastBlurARGBFFFF(dst, temporary.data(), width, height, r);
}

void RDFX_GradientAGGxGyFromARGBF(const float* src, float* dst, int width, int height, float offsetA,
                                  float offsetX, float offsetY) {
    requireImage(dst, src, width, height);
    // The luma plane first: the gradient of a row reads its neighbours, which an in-place
    // caller overwrites.
    grfx::Plane luma(width, height);
    filterworks::argbToGray(src, luma.data(), width, height);
    const size_t w = static_cast<size_t>(width);
    const float* Y = luma.data();
    forRows(height, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* row = Y + y * w;
            const float* up = Y + (y == 0 ? 0 : y - 1) * w;
            const float* down = Y + std::min(y + 1, static_cast<size_t>(height) - 1) * w;
            float* out = dst + 4 * y * w;
            for (size_t x = 0; x < w; ++x) {
                const float gx = row[x + 1 < w ? x + 1 : w - 1] - row[x == 0 ? 0 : x - 1];
                const float gy = down[x] - up[x];
                out[4 * x + 1] = std::sqrt(gx * gx + gy * gy) + offsetA;
                out[4 * x + 2] = gx + offsetX;
                out[4 * x + 3] = gy + offsetY;
            }
        }
    });
}

void RDFX_AverageGradientAGGxGy(const float* src, float* dst, int width, int height, float radius) {
    requireImage(dst, src, width, height);
    GW_REQUIRE(radius >= 0.0f && radius < 1.0e4f, "radius >= 0");
    const int r = static_cast<int>(radius);
    const int64_t side = 2 * static_cast<int64_t>(r) + 1;
    const double n = static_cast<double>(side * side);
    std::vector<float> weight(static_cast<size_t>(side * side));
    for (int64_t dy = -r; dy <= r; ++dy)
        for (int64_t dx = -r; dx <= r; ++dx)
            weight[static_cast<size_t>((dy + r) * side + dx + r)] =
                static_cast<float>(1.0 - std::sqrt(static_cast<double>(dx * dx + dy * dy) / n));
    grfx::AlignedImage copy;
    if (dst == src) {  // bands read their neighbours' rows
        copy = grfx::AlignedImage(width, height);
        gw::copyLargeBuffer(copy.data(), src, copy.floatCount() * sizeof(float));
        src = copy.data();
    }
    // Gx and Gy of each row go once into a ring of the 2r + 1 rows a window reads, as rows that
    // carry r clamped copies of their edge samples on each side, so the window sums run without
    // index tests. The weights depend on |dx| and |dy| only: rows y + b and y - b are added
    // first, then samples x + a and x - a, and each such pair sum is weighted once.
    const size_t w = static_cast<size_t>(width), padded = w + 2 * static_cast<size_t>(r) + 8;
    const size_t sideRows = static_cast<size_t>(side);
    auto weightOf = [&](int64_t a, int64_t b) { return weight[static_cast<size_t>((b + r) * side + a + r)]; };
    const float inv = static_cast<float>(1.0 / n);
    constexpr int64_t kBandRows = 64;
    const size_t bands = (static_cast<size_t>(height) + kBandRows - 1) / kBandRows;
    gw::parallelFor(bands, [&](size_t band) GW_HOT {
        const int64_t y0 = static_cast<int64_t>(band) * kBandRows, y1 = std::min<int64_t>(height, y0 + kBandRows);
        // Kept per worker thread: fresh scratch per band would be mapped and faulted in anew.
        thread_local std::vector<float> scratch;
        const size_t planeRows = 2 * sideRows + 2 * static_cast<size_t>(r);  // ring of Gx, of Gy; pair sums
        if (scratch.size() < planeRows * padded) scratch.resize(planeRows * padded);
        auto ringX = [&](int64_t yy) {
            return scratch.data() + static_cast<size_t>(((yy % side) + side) % side) * padded;
        };
        auto ringY = [&](int64_t yy) { return ringX(yy) + sideRows * padded; };
        float* const pairs = scratch.data() + 2 * sideRows * padded;  // rows b - 1: Gx, then r rows of Gy
        const v8::v8i order{0, 4, 1, 5, 2, 6, 3, 7};
        auto fill = [&](int64_t yy) {
            const float* in = src + 4 * static_cast<size_t>(clampInt(yy, 0, height - 1)) * w;
            float* px = ringX(yy);
            float* py = ringY(yy);
            // Channels 2 and 3 of eight pixels at a time, in pixel order; the r edge copies apart.
            size_t x = 0;
            for (; x + 8 <= w; x += 8) {
                const float* p = in + 4 * x;
                const v8::v8f lo = v8::unpackHigh(v8::load(p).v, v8::load(p + 8).v);
                const v8::v8f hi = v8::unpackHigh(v8::load(p + 16).v, v8::load(p + 24).v);
                v8::store(px + r + x, v8::permute(v8::pairsLow(lo, hi), order));
                v8::store(py + r + x, v8::permute(v8::pairsHigh(lo, hi), order));
            }
            for (; x < w; ++x) px[r + x] = in[4 * x + 2], py[r + x] = in[4 * x + 3];
            for (int64_t i = 0; i < r; ++i) {
                px[i] = px[r], py[i] = py[r];
                px[r + w + static_cast<size_t>(i)] = px[r + w - 1], py[r + w + static_cast<size_t>(i)] = py[r + w - 1];
            }
        };
        for (int64_t yy = y0 - r; yy < y0 + r; ++yy) fill(yy);
        std::vector<const float*> rowsX(static_cast<size_t>(r) + 1), rowsY(static_cast<size_t>(r) + 1);
        const size_t span = w + 2 * static_cast<size_t>(r);
        for (int64_t y = y0; y < y1; ++y) {
            fill(y + r);
            rowsX[0] = ringX(y), rowsY[0] = ringY(y);
            for (int64_t b = 1; b <= r; ++b) {
                float* sx = pairs + static_cast<size_t>(b - 1) * padded;
                float* sy = pairs + static_cast<size_t>(r + b - 1) * padded;
                const float *ax = ringX(y + b), *bx = ringX(y - b), *ay = ringY(y + b), *by = ringY(y - b);
                for (size_t i = 0; i < span; ++i) sx[i] = ax[i] + bx[i], sy[i] = ay[i] + by[i];
                rowsX[static_cast<size_t>(b)] = sx, rowsY[static_cast<size_t>(b)] = sy;
            }
            float* out = dst + 4 * static_cast<size_t>(y) * w;
            auto emit = [&](size_t x, float sx, float sy) {
                const float X = sx * inv, Yv = sy * inv;
                out[4 * x + 1] = std::sqrt(X * X + Yv * Yv);
                out[4 * x + 2] = X;
                out[4 * x + 3] = Yv;
            };
            // Eight outputs at a time with the window sums held in registers (fused multiply-adds,
            // exact in both forms of the loop, so every machine rounds alike), then the rest.
            size_t x = 0;
            const v8::Vec scale(inv);
            for (; x + 8 <= w; x += 8) {
                v8::Vec ax(0.0f), ay(0.0f);
                for (int64_t b = 0; b <= r; ++b) {
                    const float* px = rowsX[static_cast<size_t>(b)] + r + x;
                    const float* py = rowsY[static_cast<size_t>(b)] + r + x;
                    v8::Vec wk(weightOf(0, b));
                    ax = v8::fma(wk, v8::load(px), ax);
                    ay = v8::fma(wk, v8::load(py), ay);
                    for (int64_t a = 1; a <= r; ++a) {
                        wk = v8::Vec(weightOf(a, b));
                        ax = v8::fma(wk, v8::load(px + a) + v8::load(px - a), ax);
                        ay = v8::fma(wk, v8::load(py + a) + v8::load(py - a), ay);
                    }
                }
                const v8::v8f X = (ax * scale).v, Y = (ay * scale).v;
                const v8::v8f length = v8::sqrt(X * X + Y * Y).v;
                // Interleaved back into pixels (A, length, X, Y), the alpha lanes kept from dst.
                const v8::v8f al = v8::unpackLow(length, length), xy = v8::unpackLow(X, Y);
                const v8::v8f ah = v8::unpackHigh(length, length), xyh = v8::unpackHigh(X, Y);
                const v8::v8f p04 = v8::pairsLow(al, xy), p15 = v8::pairsHigh(al, xy);
                const v8::v8f p26 = v8::pairsLow(ah, xyh), p37 = v8::pairsHigh(ah, xyh);
                const v8::v8f pixels[4] = {v8::halvesLow(p04, p15), v8::halvesLow(p26, p37), v8::halvesHigh(p04, p15),
                                           v8::halvesHigh(p26, p37)};
                float* o = out + 4 * x;
                for (int k = 0; k < 4; ++k) v8::store(o + 8 * k, v8::blend<0x11>(pixels[k], v8::load(o + 8 * k).v));
            }
            for (; x < w; ++x) {
                float sx = 0.0f, sy = 0.0f;
                for (int64_t b = 0; b <= r; ++b) {
                    const float* px = rowsX[static_cast<size_t>(b)] + r + x;
                    const float* py = rowsY[static_cast<size_t>(b)] + r + x;
                    sx = std::fma(weightOf(0, b), px[0], sx);
                    sy = std::fma(weightOf(0, b), py[0], sy);
                    for (int64_t a = 1; a <= r; ++a) {
                        sx = std::fma(weightOf(a, b), px[a] + px[-a], sx);
                        sy = std::fma(weightOf(a, b), py[a] + py[-a], sy);
                    }
                }
                emit(x, sx, sy);
            }
        }
    });
}

void RDFX_GradientMapARGBtoF(const float* src, float* dst, int width, int height, int radius) {
    requireImage(dst, src, width, height);
    filterworks::argbGradientMap(src, dst, width, height, radius);
}

void RDFX_EdgesARGBFFFF(float* dst, const float* src, int width, int height) {
    requireImage(dst, src, width, height);
    grfx::AlignedImage copy;
    if (dst == src) {
        copy = grfx::AlignedImage(width, height);
        gw::copyLargeBuffer(copy.data(), src, copy.floatCount() * sizeof(float));
        src = copy.data();
    }
    const size_t w = static_cast<size_t>(width);
    forRows(height, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* __restrict row = src + 4 * y * w;
            const float* __restrict up = src + 4 * (y == 0 ? 0 : y - 1) * w;
            const float* __restrict down = src + 4 * std::min(y + 1, static_cast<size_t>(height) - 1) * w;
            float* __restrict out = dst + 4 * y * w;
            // Along the row's floats the horizontal neighbours of a channel lie 4 apart; the end
            // pixels repeat themselves.
            const size_t n = 4 * w, body0 = 4, body1 = n > 8 ? n - 4 : body0;
            auto edge = [&](size_t i) {
                const size_t l = i < 4 ? i : i - 4, r = i + 4 < n ? i + 4 : i;
                out[i] = (up[i] + down[i]) - (row[l] + row[r]);
            };
            for (size_t i = 0; i < body0; ++i) edge(i);
            using rdfx::load8, rdfx::v8f;
            size_t i = body0;
            for (; i + 8 <= body1; i += 8) {
                const v8f e = (load8(up + i) + load8(down + i)) - (load8(row + i - 4) + load8(row + i + 4));
                std::memcpy(out + i, &e, sizeof e);
            }
            for (; i < body1; ++i) out[i] = (up[i] + down[i]) - (row[i - 4] + row[i + 4]);
            for (size_t i = body1; i < n; ++i) edge(i);
        }
    });
}

namespace {

void boxBlur8General(float* dst, const float* src, int width, int height, unsigned size) {
    const size_t count = pixels(width, height);
    const int64_t side = static_cast<int64_t>(size | 1u), r = side / 2;
    GW_REQUIRE(r < (int64_t{1} << 20), "size < 2^21");
    auto bytes = gw::allocateBufferOf<uint8_t>(4 * count);
    if (!bytes) throw std::bad_alloc();
    uint8_t* b = bytes.get();
    const size_t w = static_cast<size_t>(width);
    gw::parallelForRange(4 * count, [&](size_t i0, size_t i1) GW_HOT { grfx::toRoundedBytes(src + i0, b + i0, i1 - i0); }, 1 << 16);
    // Separable rounded box mean in bands of rows, as the fast form, with 64-bit sums.
    constexpr size_t kBand = 64;
    const size_t bands = (static_cast<size_t>(height) + kBand - 1) / kBand;
    const uint64_t areaInt = static_cast<uint64_t>(side * side), half = areaInt / 2;
    const double inverseArea = 1.0 / static_cast<double>(areaInt);
    const size_t n = 4 * w, pad = 4 * (static_cast<size_t>(r) + 1);
    gw::parallelFor(bands, [&](size_t band) GW_HOT {
        const int64_t y0 = static_cast<int64_t>(band * kBand);
        const int64_t y1 = std::min<int64_t>(height, y0 + static_cast<int64_t>(kBand));
        auto rowAt = [&](int64_t y) { return b + n * static_cast<size_t>(clampInt(y, 0, height - 1)); };
        std::vector<uint64_t> padded(n + 2 * pad, 0);
        uint64_t* column = padded.data() + pad;
        for (int64_t j = y0 - r; j <= y0 + r; ++j) {
            const uint8_t* in = rowAt(j);
            for (size_t i = 0; i < n; ++i) column[i] += in[i];
        }
        for (int64_t y = y0; y < y1; ++y) {
            for (size_t k = 0; k < pad; k += 4)
                for (size_t c = 0; c < 4; ++c) {
                    padded[k + c] = column[c];
                    column[n + k + c] = column[n - 4 + c];
                }
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int64_t j = -r; j <= r; ++j)
                for (size_t c = 0; c < 4; ++c) sum[c] += column[static_cast<size_t>(j * 4 + static_cast<int64_t>(c))];
            float* out = dst + n * static_cast<size_t>(y);
            const uint64_t* ahead = column + 4 * static_cast<size_t>(r + 1);
            const uint64_t* behind = column - 4 * static_cast<size_t>(r);
            for (size_t i = 0; i < n; i += 4) {
                out[i] = 1.0f;
                for (size_t c = 1; c < 4; ++c) {
                    // (sum + half) / area rounded down: a reciprocal product, put right by one step
                    // where it lands next to the integer.
                    const uint64_t num = sum[c] + half;
                    uint64_t q = static_cast<uint64_t>(static_cast<double>(num) * inverseArea);
                    if ((q + 1) * areaInt <= num) ++q;
                    else if (q * areaInt > num) --q;
                    out[i + c] = static_cast<float>(q) / 255.0f;
                }
                for (size_t c = 0; c < 4; ++c) sum[c] += ahead[i + c] - behind[i + c];
            }
            if (y + 1 == y1) break;
            const uint8_t* add = rowAt(y + r + 1);
            const uint8_t* sub = rowAt(y - r);
            for (size_t i = 0; i < n; ++i) column[i] += static_cast<uint64_t>(add[i]) - sub[i];
        }
    });
}

}  // namespace

namespace {

// Sides 3 to 15: every sum fits 16 bits (at most 15 * 15 * 255 + 112 < 2^16), so the column sums
// and the window sums run 16 samples a vector, and the rounded quotient comes from a high
// multiply and a shift instead of a division.
constexpr int64_t kSmallBoxSide = 15;

// floor(v / area) = (v * multiplier) >> (16 + shift) for every v up to 255 * area + area / 2;
// found by trying the shifts and checking the whole range.
struct ByteDivision {
    uint16_t multiplier = 0;
    int shift = 0;
};
ByteDivision byteDivision(uint32_t area) {
    const uint32_t largest = 255 * area + area / 2;
    for (int shift = 0; shift < 16; ++shift) {
        const uint64_t m = ((uint64_t{1} << (16 + shift)) + area - 1) / area;
        if (m > 0xFFFF) break;
        bool exact = true;
        for (uint32_t v = 0; v <= largest && exact; ++v) exact = ((v * m) >> (16 + shift)) == v / area;
        if (exact) return {static_cast<uint16_t>(m), shift};
    }
    GW_REQUIRE(false, "a 16-bit reciprocal");  // every side from 3 to kSmallBoxSide has one
    return {};
}

void boxBlur8Small(float* dst, const float* src, int width, int height, int64_t r) {
    const int64_t side = 2 * r + 1;
    const uint32_t area = static_cast<uint32_t>(side * side);
    const ByteDivision division = byteDivision(area);
    const size_t w = static_cast<size_t>(width), n = 4 * w, pad = 4 * static_cast<size_t>(r);
    const size_t ring = static_cast<size_t>(side) + 1;  // byte rows: the window and the one leaving
    constexpr int64_t kBandRows = 64;
    const size_t bands = (static_cast<size_t>(height) + kBandRows - 1) / kBandRows;
    gw::parallelFor(bands, [&](size_t b) GW_HOT {
        const int64_t y0 = static_cast<int64_t>(b) * kBandRows, y1 = std::min<int64_t>(height, y0 + kBandRows);
        // Byte rows live in a ring indexed by image row (clamped rows are quantised again: cheap,
        // and only at the image edges).
        thread_local std::vector<uint8_t> bytes;
        thread_local std::vector<uint16_t> sums;
        if (bytes.size() < ring * n) bytes.resize(ring * n);
        if (sums.size() < n + 2 * pad + 16) sums.resize(n + 2 * pad + 16);
        auto slot = [&](int64_t y) { return bytes.data() + static_cast<size_t>((y + static_cast<int64_t>(ring)) % static_cast<int64_t>(ring)) * n; };
        auto quantise = [&](int64_t y) {
            grfx::toRoundedBytes(src + n * static_cast<size_t>(clampInt(y, 0, height - 1)), slot(y), n);
        };
        uint16_t* column = sums.data() + pad;
        std::fill(column, column + n, uint16_t{0});
        for (int64_t y = y0 - r; y <= y0 + r; ++y) {
            quantise(y);
            const uint8_t* in = slot(y);
            size_t i = 0;
            for (; i + 16 <= n; i += 16) storeLanes(column + i, loadLanes<Words>(column + i) + widen<Words>(in + i));
            for (; i < n; ++i) column[i] = static_cast<uint16_t>(column[i] + in[i]);
        }
        const uint16_t half = static_cast<uint16_t>(area / 2);
        const uint32_t multiplier = division.multiplier;
        const int shift = division.shift;
        for (int64_t y = y0; y < y1; ++y) {
            // r edge pixels on both sides, so the window sums need no clamping.
            for (size_t k = 0; k < pad; k += 4)
                for (size_t c = 0; c < 4; ++c) {
                    sums[k + c] = column[c];
                    column[n + k + c] = column[n - 4 + c];
                }
            float* out = dst + n * static_cast<size_t>(y);
            for (size_t i = 0; i < n; i += 16) {
                Words s = loadLanes<Words>(column + i - pad);
                for (size_t k = 4; k <= 2 * pad; k += 4) s += loadLanes<Words>(column + i - pad + k);
                // The high half of the 16-bit product, as the multiply-high instruction.
                const Words q = __builtin_convertvector((__builtin_convertvector(Words(s + half), Wide) * multiplier) >> 16, Words) >> shift;
                // byte / 255 as the division the scalar form does; every fourth lane is alpha.
                const Floats16 f = alphaLanes(__builtin_convertvector(q, Floats16) / 255.0f);
                if (i + 16 <= n) {
                    storeLanes(out + i, f);
                } else {  // n is a multiple of 4: 4, 8 or 12 samples left
                    std::memcpy(out + i, &f, (n - i) * sizeof(float));
                }
            }
            if (y + 1 == y1) break;
            // Row y - r leaves the window, row y + r + 1 joins it.
            const uint8_t* leaving = slot(y - r);
            quantise(y + r + 1);
            const uint8_t* joining = slot(y + r + 1);
            size_t i = 0;
            for (; i + 16 <= n; i += 16)
                storeLanes(column + i, loadLanes<Words>(column + i) + widen<Words>(joining + i) - widen<Words>(leaving + i));
            for (; i < n; ++i) column[i] = static_cast<uint16_t>(column[i] + joining[i] - leaving[i]);
        }
    });
}

}  // namespace

void RDFX_BoxBlur_ARGBFFFF(float* dst, const float* src, int width, int height, unsigned size) {
    requireImage(dst, src, width, height);
    const int64_t side = static_cast<int64_t>(size | 1u), r = side / 2;
    if (side > 255) {  // sums past 32 bits: the general form
        boxBlur8General(dst, src, width, height, size);
        return;
    }
    if (side >= 3 && side <= kSmallBoxSide) {
        boxBlur8Small(dst, src, width, height, r);
        return;
    }
    // Bands of rows, each quantising the rows it reads into its own scratch: column sums of the
    // interleaved bytes slide down the band, and each row of them, padded with r + 1 edge pixels
    // on both sides, is summed along x with one running sum per pixel (the four channels as one
    // vector). The rounded quotient floor((sum + area / 2) / area) is exact in floats: the sums
    // stay below 2^24 and a quotient below 256 lies at least 1 / area from the next integer.
    const size_t w = static_cast<size_t>(width), n = 4 * w, pad = 4 * (static_cast<size_t>(r) + 1);
    const size_t band = std::max<size_t>(64, 4 * static_cast<size_t>(r));
    const size_t bands = (static_cast<size_t>(height) + band - 1) / band;
    const uint32_t area = static_cast<uint32_t>(side * side);
    gw::parallelFor(bands, [&](size_t b) GW_HOT {
        const int64_t y0 = static_cast<int64_t>(b * band);
        const int64_t y1 = std::min<int64_t>(height, y0 + static_cast<int64_t>(band));
        const size_t rows = static_cast<size_t>(y1 - y0 + 2 * r);
        thread_local std::vector<uint8_t> bytes;
        thread_local std::vector<uint32_t> sums, horizontal;
        if (bytes.size() < rows * n) bytes.resize(rows * n);
        if (sums.size() < n + 2 * pad) sums.resize(n + 2 * pad);
        if (horizontal.size() < n) horizontal.resize(n);
        for (size_t l = 0; l < rows; ++l)
            grfx::toRoundedBytes(src + n * static_cast<size_t>(clampInt(y0 - r + static_cast<int64_t>(l), 0, height - 1)),
                    bytes.data() + l * n, n);
        uint32_t* column = sums.data() + pad;
        std::fill(column, column + n, 0u);
        auto addRow = [&](const uint8_t* in, bool subtract) {
            size_t i = 0;
            for (; i + 8 <= n; i += 8) {
                const Sums8 v = widen<Sums8>(in + i), c = loadLanes<Sums8>(column + i);
                storeLanes(column + i, subtract ? c - v : c + v);
            }
            for (; i < n; ++i) column[i] = subtract ? column[i] - in[i] : column[i] + in[i];
        };
        for (int64_t j = 0; j < side; ++j) addRow(bytes.data() + static_cast<size_t>(j) * n, false);
        for (int64_t y = y0; y < y1; ++y) {
            for (size_t k = 0; k < pad; k += 4)
                for (size_t c = 0; c < 4; ++c) {
                    sums[k + c] = column[c];
                    column[n + k + c] = column[n - 4 + c];
                }
            Sums4 s{};
            for (int64_t j = -r; j <= r; ++j) s += loadLanes<Sums4>(column + 4 * j);
            const uint32_t* ahead = column + 4 * static_cast<size_t>(r + 1);
            const uint32_t* behind = column - 4 * static_cast<size_t>(r);
            for (size_t i = 0; i < n; i += 4) {
                storeLanes(horizontal.data() + i, s);
                s = s + loadLanes<Sums4>(ahead + i) - loadLanes<Sums4>(behind + i);
            }
            float* out = dst + n * static_cast<size_t>(y);
            size_t i = 0;
            for (; i + 8 <= n; i += 8) {
                const Sums8 num = loadLanes<Sums8>(horizontal.data() + i) + area / 2;
                const v8::v8f q = v8::floor(__builtin_convertvector(std::bit_cast<v8::v8i>(num), v8::v8f) / static_cast<float>(area)).v;
                // Lanes 0 and 4 are alpha.
                v8::store(out + i, v8::blend<0x11>(q / 255.0f, v8::Vec(1.0f).v));
            }
            for (; i < n; ++i)
                out[i] = i % 4 == 0 ? 1.0f
                                    : std::floor(static_cast<float>(horizontal[i] + area / 2) / static_cast<float>(area)) / 255.0f;
            if (y + 1 == y1) break;
            const size_t l = static_cast<size_t>(y - y0);
            addRow(bytes.data() + (l + static_cast<size_t>(side)) * n, false);
            addRow(bytes.data() + l * n, true);
        }
    });
}

void fast_blur_argb(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride, int dstRowStride,
                    int verticalRadius, int horizontalRadius) {
    GW_REQUIRE(src && dst && width > 0 && height > 0, "src && dst && width > 0 && height > 0");
    std::vector<int> scratch(static_cast<size_t>(width));
    for (int c = 1; c < 4; ++c)
        fast_blur(src + c, dst + c, width, height, srcRowStride, dstRowStride, 4, 4, verticalRadius, horizontalRadius,
                  scratch.data());
}
