/*
 * Carries out collaborative patch filtering on one tile. The matcher writes 16 pixel offsets per
 * reference; the DCT path looks them up in a dense coefficient table, thresholds each coefficient
 * across the group, inverts the patches and adds them to an accumulator, while the Walsh path does
 * this straight from the pixels. The accumulator holds a value sum and a weight sum per pixel,
 * divided out last. Parallel rows share it without locks, so passes must run one after another,
 * and the closing row by itself.
 */
#include "denoise/cpu/denoise_cpu_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "denoise/fdct.h"
#include "platform/parallel.h"

// clang-format off
const float kaiser_window[64] = {
    0.1924f, 0.2989f, 0.3846f, 0.4325f, 0.4325f, 0.3846f, 0.2989f, 0.1924f,
    0.2989f, 0.4642f, 0.5974f, 0.6717f, 0.6717f, 0.5974f, 0.4642f, 0.2989f,
    0.3846f, 0.5974f, 0.7688f, 0.8644f, 0.8644f, 0.7688f, 0.5974f, 0.3846f,
    0.4325f, 0.6717f, 0.8644f, 0.9718f, 0.9718f, 0.8644f, 0.6717f, 0.4325f,
    0.4325f, 0.6717f, 0.8644f, 0.9718f, 0.9718f, 0.8644f, 0.6717f, 0.4325f,
    0.3846f, 0.5974f, 0.7688f, 0.8644f, 0.8644f, 0.7688f, 0.5974f, 0.3846f,
    0.2989f, 0.4642f, 0.5974f, 0.6717f, 0.6717f, 0.5974f, 0.4642f, 0.2989f,
    0.1924f, 0.2989f, 0.3846f, 0.4325f, 0.4325f, 0.3846f, 0.2989f, 0.1924f,
};
// clang-format on

namespace {

constexpr int kMatches = 16;
// 16 patches of 64 values: patch m of reference r starts at r * 1024 + m * 64.
constexpr int kStack = 1024;

const std::array<float, 64>& dctBasis() {
    static const std::array<float, 64> basis = [] {
        std::array<float, 64> b{};
        std::copy(DCTbasis8(), DCTbasis8() + 64, b.begin());
        return b;
    }();
    return basis;
}

}  // namespace

const float* dct_basis() { return dctBasis().data(); }

namespace {

// Rows of a pass: j, j + 5, ... below ny, without a closing row (see the header).
int closingRow(const unsigned* matches, int nx, int ny, int width) {
    if (ny < 2) return -1;
    // Slot 0 of a row's first group is the reference, y * width + x, so the division gives back
    // its y. Rows ending 113, 116 return ny - 1; rows ending 523, 528 return -1.
    const unsigned last = matches[size_t(ny - 1) * nx * kMatches] / unsigned(width);
    const unsigned prev = matches[size_t(ny - 2) * nx * kMatches] / unsigned(width);
    return last - prev < 5 ? ny - 1 : -1;
}

template <class Fn>
void forPassRows(int j, int ny, int closing, Fn&& fn) {
    std::vector<int> rows;
    for (int yi = j; yi < ny; yi += 5)
        if (yi != closing) rows.push_back(yi);
    // These rows write to one accumulator without a lock. A group reaches from 8 rows above its
    // reference to 14 below, 23 rows in all, and rows of one pass lie 25 pixels apart. A closing
    // row 1 pixel after its predecessor would come as near as 21.
    gw::parallelFor(rows.size(), [&](size_t i) { fn(rows[i]); });
}

void accumulatePatch(float* acc, int width, unsigned pos, const float* values) {
    const size_t mx = pos % unsigned(width), my = pos / unsigned(width);
    for (int r = 0; r < 8; ++r) {
        // Sum and weight are interleaved, hence the factor 2. With width 132, pos 1064 is x = 8, y
        // = 8.
        float* row = acc + 2 * ((my + r) * size_t(width) + mx);
        for (int c = 0; c < 8; ++c) {
            const float k = kaiser_window[r * 8 + c];
            row[2 * c] += values[r * 8 + c] * k;
            row[2 * c + 1] += k;
        }
    }
}

// Hard threshold across a group of 16 values in the 16-point domain; the group's mean of
// coefficient 0 always survives, so dark flat patches keep their level.
void filterGroup(float* v, float thr2, bool dc) {
    // For coefficient 0, 16 equal values of 0.5 become 8 in slot 0 and zeros elsewhere; the way
    // back gives 8 each, and the factor 1/16 restores 0.5. If only slot 0 survives, all 16 values
    // become the group's mean.
    fwht16(v);
    for (int i = 0; i < kMatches; ++i)
        if (!(dc && i == 0) && !(thr2 < v[i] * v[i])) v[i] = 0.0f;
    fwht16(v);
    for (int i = 0; i < kMatches; ++i) v[i] *= 0.0625f;
}

// Works on copies of the patches, so image stays unchanged for the other groups that read it.
// walsh<8> is its own inverse, so the same call leads into the transform domain and back.
void whtGroup(const unsigned* group, const float* image, int width, float thr2, float* acc) {
    float patches[kMatches][64];
    for (int m = 0; m < kMatches; ++m) {
        const float* src = image + group[m];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) patches[m][r * 8 + c] = src[size_t(r) * width + c];
        walsh<8>(patches[m]);
    }
    for (int c = 0; c < 64; ++c) {
        float v[kMatches];
        for (int m = 0; m < kMatches; ++m) v[m] = patches[m][c];
        filterGroup(v, thr2, c == 0);
        for (int m = 0; m < kMatches; ++m) patches[m][c] = v[m];
    }
    for (int m = 0; m < kMatches; ++m) {
        walsh<8>(patches[m]);
        accumulatePatch(acc, width, group[m], patches[m]);
    }
}

float squaredThreshold(float sigma, float amount) {
    // The factor 4 is the square root of 16, the gain of the unscaled fwht16 on independent noise.
    // With sigma 0.010588235 and amount 25 the threshold is about 1.059, squared about 1.121.
    const float thr = 4.0f * sigma * amount;
    return thr * thr;
}

}  // namespace

void fwht16(float* v) {
    // Slot 0 ends up as the plain sum of the 16 values. Applying the transform twice multiplies by
    // 16, which filterGroup divides out.
    for (int h = 1; h < kMatches; h <<= 1)
        for (int i = 0; i < kMatches; i += 2 * h)
            for (int j = i; j < i + h; ++j) {
                const float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
}

namespace {
void walsh8Line(float* v, size_t stride) {
    float t[8];
    for (int i = 0; i < 8; ++i) t[i] = v[i * stride];
    for (int h = 1; h < 8; h <<= 1)
        for (int i = 0; i < 8; i += 2 * h)
            for (int j = i; j < i + h; ++j) {
                const float a = t[j], b = t[j + h];
                t[j] = a + b;
                t[j + h] = a - b;
            }
    // Dividing by the square root of 8 makes the transform orthonormal, and the bit-reversed order
    // keeps its matrix symmetric, so a second call restores the input: eight ones give 2.828 and
    // seven zeros, then eight ones again.
    static constexpr int kBitReversed[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) v[i * stride] = t[kBitReversed[i]] / 2.828427f;
}
}  // namespace

template <>
void walsh<8>(float* block) {
    for (int r = 0; r < 8; ++r) walsh8Line(block + r * 8, 1);
    for (int c = 0; c < 8; ++c) walsh8Line(block + c, 8);
}

void _denoise_BM_CPU(const unsigned* xs, const unsigned* ys, int nx, int ny, const float* image, int width,
                     int height, float /*threshold*/, unsigned* matches) {
    gw::parallelFor(size_t(ny), [&](size_t yi) {
        for (int xi = 0; xi < nx; ++xi) {
            const int X = int(xs[xi]), Y = int(ys[yi]);
            const float* ref = image + size_t(Y) * width + X;
            unsigned pos[kMatches];
            float dist[kMatches];
            int count = 1;  // entry 0 is the reference's own
            for (int q = 0; q < 4; ++q)
                for (int dx = -8; dx < 8; ++dx)
                    for (int m = 0; m < 4; ++m) {
                        const int dy = 4 * q + m - 8;
                        const int x = X + dx, y = Y + dy;
                        // On a grid from 8 to width - 16 no column is skipped: patches then reach
                        // from 0 to (width - 16) + 7 + 7 = width - 2.
                        if (x < 0 || y < 0 || x + 8 > width || y + 8 > height) continue;
                        const float* cand = image + size_t(y) * width + x;
                        float d = 0.0f;
                        for (int r = 0; r < 8; ++r)
                            for (int c = 0; c < 8; ++c) {
                                const float e = ref[size_t(r) * width + c] - cand[size_t(r) * width + c];
                                d += e * e;
                            }
                        // Inserts into a list sorted by distance. An equal distance goes behind
                        // those already there, so the candidate scanned first wins a tie. The zero
                        // offset is scanned too, so the reference's position can appear again
                        // after slot 0.
                        int at = 1;
                        while (at < count && !(dist[at] > d)) ++at;
                        if (at == kMatches) continue;
                        // A full list loses its last entry in the shift; a shorter one grows by
                        // one.
                        const int last = count < kMatches ? count : kMatches - 1;
                        for (int i = last; i > at; --i) pos[i] = pos[i - 1], dist[i] = dist[i - 1];
                        pos[at] = unsigned(y) * unsigned(width) + unsigned(x);
                        dist[at] = d;
                        if (count < kMatches) ++count;
                    }
            unsigned* group = matches + (yi * size_t(nx) + xi) * kMatches;
            group[0] = unsigned(Y) * unsigned(width) + unsigned(X);
            // Slots without a candidate repeat the reference, so each group has 16 usable offsets
            // for the transform.
            for (int i = 1; i < kMatches; ++i) group[i] = i < count ? pos[i] : group[0];
        }
    });
}

void _dct_CPU(const float* image, float* dct, int width, int height) {
    if (width < 8 || height < 8) return;
    const float* C = dctBasis().data();
    // Every patch inside the tile, one column and row more than the matcher's grid needs.
    const size_t w = size_t(width), positions = size_t(width - 7);
    // Row transforms of every 8-pixel run, then the column transforms of every patch.
    std::vector<float> rows(size_t(height) * positions * 8);
    // Splitting the 2-D transform lets vertically overlapping patches share their row transforms.
    // This loop must finish before the next one, which reads rows y to y + 7.
    gw::parallelFor(size_t(height), [&](size_t y) {
        const float* src = image + y * w;
        float* out = rows.data() + y * positions * 8;
        for (size_t x = 0; x < positions; ++x)
            for (int v = 0; v < 8; ++v) {
                float s = 0.0f;
                for (int t = 0; t < 8; ++t) s += C[v * 8 + t] * src[x + t];
                out[x * 8 + v] = s;
            }
    });
    gw::parallelFor(size_t(height - 7), [&](size_t y) {
        for (size_t x = 0; x < positions; ++x) {
            // The stride is the full tile width, not positions, so that a matcher offset indexes
            // the table directly. Entries where no whole patch fits stay unwritten.
            float* out = dct + (y * w + x) * 64;
            for (int u = 0; u < 8; ++u)
                for (int v = 0; v < 8; ++v) {
                    float s = 0.0f;
                    for (int t = 0; t < 8; ++t) s += C[u * 8 + t] * rows[((y + t) * positions + x) * 8 + v];
                    out[u * 8 + v] = s;
                }
        }
    });
}

void _denoise_stack_dct_CPU(const unsigned*, const unsigned*, int nx, int ny, const unsigned* matches,
                            float* stacks, const float* dct, const float*, int, int, float sigma, float amount) {
    const float thr2 = squaredThreshold(sigma, amount);
    gw::parallelFor(size_t(ny), [&](size_t yi) {
        for (int xi = 0; xi < nx; ++xi) {
            const size_t r = yi * size_t(nx) + xi;
            const unsigned* group = matches + r * kMatches;
            float* stack = stacks + r * kStack;
            for (int c = 0; c < 64; ++c) {
                float v[kMatches];
                // Coefficients are gathered across the patches but stored patch by patch, the
                // layout _idct_CPU works on.
                for (int m = 0; m < kMatches; ++m) v[m] = dct[size_t(group[m]) * 64 + c];
                filterGroup(v, thr2, c == 0);
                for (int m = 0; m < kMatches; ++m) stack[m * 64 + c] = v[m];
            }
        }
    });
}

void _idct_CPU(float* stacks, int patchesPerRow, int rows) {
    const float* C = dctBasis().data();
    gw::parallelFor(size_t(rows), [&](size_t row) {
        for (int p = 0; p < patchesPerRow; ++p) {
            // With patchesPerRow = 16 * nx, patch p = 16 * xi + m lands on patch m in the stack of
            // reference xi. The result replaces the coefficients, so t must hold the half-finished
            // block.
            float* X = stacks + (row * size_t(patchesPerRow) + p) * 64;
            float t[64];
            // t(s, v) = sum_u C[u][s] X(u, v); then p(s, t) = sum_v C[v][t] t(s, v).
            for (int s = 0; s < 8; ++s)
                for (int v = 0; v < 8; ++v) {
                    float a = 0.0f;
                    for (int u = 0; u < 8; ++u) a += C[u * 8 + s] * X[u * 8 + v];
                    t[s * 8 + v] = a;
                }
            for (int s = 0; s < 8; ++s)
                for (int c = 0; c < 8; ++c) {
                    float a = 0.0f;
                    for (int v = 0; v < 8; ++v) a += C[v * 8 + c] * t[s * 8 + v];
                    X[s * 8 + c] = a;
                }
        }
    });
}

void _apply_stack_CPU(int k, int j, int nx, int ny, const unsigned* matches, const float* stacks, const float*,
                      int width, int, float* accumulator) {
    // Calling this for k and j from 0 to 4 visits each reference once, except those of a closing
    // row.
    forPassRows(j, ny, closingRow(matches, nx, ny, width), [&](int yi) {
        for (int xi = k; xi < nx; xi += 5) {
            const size_t r = size_t(yi) * nx + xi;
            for (int m = 0; m < kMatches; ++m)
                accumulatePatch(accumulator, width, matches[r * kMatches + m], stacks + r * kStack + m * 64);
        }
    });
}

void _apply_stack_closing_CPU(int nx, int ny, const unsigned* matches, const float* stacks, int width,
                              float* accumulator) {
    const int yi = closingRow(matches, nx, ny, width);
    if (yi < 0) return;
    // One thread walks the row, since the windows of neighbouring references overlap.
    for (int xi = 0; xi < nx; ++xi) {
        const size_t r = size_t(yi) * nx + xi;
        for (int m = 0; m < kMatches; ++m)
            accumulatePatch(accumulator, width, matches[r * kMatches + m], stacks + r * kStack + m * 64);
    }
}

void _aggregate_CPU(const float* accumulator, float* image, int width, int height) {
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t x = 0; x < size_t(width); ++x) {
            const size_t p = y * size_t(width) + x;
            const float weight = accumulator[2 * p + 1];
            // For example, 0.2 with weight 0.1924 and 0.4 with weight 0.4325 give 0.2115 / 0.6249,
            // about 0.338.
            if (weight > 0.0f) image[p] = accumulator[2 * p] / weight;
        }
    });
}

void _denoise_stack_wht_CPU(int k, int j, int nx, int ny, const unsigned* matches, const float* image, int width,
                            int, float sigma, float amount, float* accumulator) {
    const float thr2 = squaredThreshold(sigma, amount);
    forPassRows(j, ny, closingRow(matches, nx, ny, width), [&](int yi) {
        for (int xi = k; xi < nx; xi += 5)
            whtGroup(matches + (size_t(yi) * nx + xi) * kMatches, image, width, thr2, accumulator);
    });
}

void _denoise_stack_wht_closing_CPU(int nx, int ny, const unsigned* matches, const float* image, int width,
                                    float sigma, float amount, float* accumulator) {
    const int yi = closingRow(matches, nx, ny, width);
    if (yi < 0) return;
    const float thr2 = squaredThreshold(sigma, amount);
    for (int xi = 0; xi < nx; ++xi)
        whtGroup(matches + (size_t(yi) * nx + xi) * kMatches, image, width, thr2, accumulator);
}
