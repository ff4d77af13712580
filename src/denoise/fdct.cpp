/*
 * Supplies cosine and Walsh-Hadamard block transforms and builds two denoisers and an edge mask.
 * The denoisers walk a jittered grid serially, transform the 8 x 8 patch around each grid point,
 * zero its small coefficients, transform it back and add it to an accumulator of sums and counts.
 * Since patches overlap, a pixel's result is the quotient of the two, taken row by row in parallel
 * after the walk. The cosine bases are shared tables made on first use. The mask uses none of
 * this: it follows a gradient image from each pixel and measures how well the gradients agree.
 */
#include "denoise/fdct.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <random>
#include <vector>

#include "kernels/RD_Effects.h"
#include "platform/log.h"
#include "platform/parallel.h"

namespace {

// The rows are orthonormal, so the transpose is the inverse and one table serves both directions.
// Eight equal values v give 8 * v * sqrt(1 / 8), about 2.83 v, in coefficient 0 and, up to
// rounding, 0 elsewhere. The static is built once, even when several threads ask for it together.
template <int N>
const float* basis() {
    static const std::array<float, N * N> b = [] {
        std::array<float, N * N> m{};
        for (int k = 0; k < N; ++k)
            for (int n = 0; n < N; ++n)
                m[k * N + n] = float((k ? std::sqrt(2.0 / N) : std::sqrt(1.0 / N)) * std::cos((2 * n + 1) * k * M_PI / (2 * N)));
        return m;
    }();
    return b.data();
}

// Multiplies by the basis for flag 1 and by its transpose for -1. With a valid flag, source and
// destination must not overlap, because destination[k] is written while later sums still need the
// whole source.
template <int N>
bool dct1D(const float* source, float* destination, int flag) {
    if (flag != 1 && flag != -1) {
        GWLOG(gw::kGWLogLevelDebug, "Error: DCT1D flag should be 1 (forward) or -1 (inverse). ");
        return false;
    }
    const float* B = basis<N>();
    for (int k = 0; k < N; ++k) {
        float s = 0.0f;
        for (int n = 0; n < N; ++n) s += source[n] * (flag == 1 ? B[k * N + n] : B[n * N + k]);
        destination[k] = s;
    }
    return true;
}

using v8 = float __attribute__((vector_size(32)));

// The 8 x 8 transform as two products of eight-wide rows: every coefficient is the same sum,
// in the same order, as the 1-D transforms give, so the results are equal to the bit.
void dct2D8(float* block, int flag) {
    static const std::array<v8, 16> matrices = [] {
        std::array<v8, 16> m{};
        const float* B = basis<8>();
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                m[size_t(i)][j] = B[j * 8 + i];      // rows of B transposed
                m[size_t(8 + i)][j] = B[i * 8 + j];  // rows of B
            }
        return m;
    }();
    // With these rows t[r][j] is the sum over n of x[r][n] * B[j * 8 + n] forward, or x[r][n] *
    // B[n * 8 + j] inverse: the 1-D transform of row r, all eight j at once.
    const v8* rowMatrix = flag == 1 ? &matrices[0] : &matrices[8];
    const float* B = basis<8>();
    v8 x[8], t[8];
    // Copied in and out because a float pointer need not have the 32-byte alignment of v8.
    std::memcpy(x, block, sizeof x);
    for (int r = 0; r < 8; ++r) {
        v8 sum = {};
        for (int n = 0; n < 8; ++n) sum += x[r][n] * rowMatrix[n];
        t[r] = sum;
    }
    // The column pass reads only t, so x can take the results.
    for (int k = 0; k < 8; ++k) {
        v8 sum = {};
        for (int r = 0; r < 8; ++r) sum += (flag == 1 ? B[k * 8 + r] : B[r * 8 + k]) * t[r];
        x[k] = sum;
    }
    std::memcpy(block, x, sizeof x);
}

template <int N>
void dct2D(float* block, int flag) {
    if (flag != 1 && flag != -1) {
        dct1D<N>(block, block, flag);  // logs the error; the block stays as it was
        return;
    }
    float scratch[N * N], row[N];
    // The row pass goes to scratch because dct1D cannot work in place.
    for (int r = 0; r < N; ++r) dct1D<N>(block + r * N, scratch + r * N, flag);
    // Column transforms: rows of the transpose, written back transposed.
    for (int c = 0; c < N; ++c) {
        float column[N];
        for (int r = 0; r < N; ++r) column[r] = scratch[r * N + c];
        dct1D<N>(column, row, flag);
        for (int r = 0; r < N; ++r) block[r * N + c] = row[r];
    }
}

// Sums and differences at distances 1, 2, 4 and so on, for three interleaved channels; stride is
// the number of floats between elements, and n must be a power of two. The values 1, 2, 3, 4
// become 3, -1, 7, -1 after s = 1 and 10, -2, -4, 0 after s = 2.
void butterflies(float* v, int n, size_t stride) {
    for (int s = 1; s < n; s <<= 1)
        for (int g = 0; g < n; g += 2 * s)
            for (int i = g; i < g + s; ++i)
                for (int c = 0; c < 3; ++c) {
                    float& a = v[size_t(i) * stride + c];
                    float& b = v[size_t(i + s) * stride + c];
                    const float x = a, y = b;
                    a = x + y;
                    b = x - y;
                }
}

// Scales by 1 / sqrt(n), which makes the transform orthonormal, then moves element l to the index
// with its bits reversed. For n = 8 this swaps 1 with 4 and 3 with 6; the test l < j keeps a pair
// from being swapped back.
void scaleAndReverse(float* v, int n, size_t stride) {
    const float f = 1.0f / std::sqrt(float(n));
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) v[size_t(i) * stride + c] *= f;
    for (int l = 0, j = 0; l < n - 1; ++l) {
        if (l < j)
            for (int c = 0; c < 3; ++c) std::swap(v[size_t(l) * stride + c], v[size_t(j) * stride + c]);
        // Adds one to j with the carry running from the top bit downwards, so j stays the bit
        // reversal of l.
        int bit = n >> 1;
        while (bit && (j & bit)) j ^= bit, bit >>= 1;
        j |= bit;
    }
}

// The fixed seed of the jittered grids.
constexpr unsigned kGridSeed = 0x9e3779b9u;

// Visits the jittered grid: steps of 1 to 4 pixels, one draw after each patch and one after
// each row of patches.
template <class Fn>
void jitteredGrid(int width, int height, Fn&& fn) {
    std::mt19937 random(kGridSeed);
    for (int y = 0; y < height; y += 1 + int(random() % 4)) {
        for (int x = 0; x < width; x += 1 + int(random() % 4)) fn(x, y);
    }
}

// Here t is the squared amount, so the sign of a coefficient does not matter: with amount 0.1, t
// is 0.01, and -0.08 (square 0.0064) goes while 0.2 (square 0.04) stays. Index 0 is skipped
// because it carries the patch mean.
void threshold(float* patch, float t) {
    for (int i = 1; i < 64; ++i)
        if (patch[i] * patch[i] <= t) patch[i] = 0.0f;
}

}  // namespace

void DCT1D(const float* source, float* destination, int flag) { dct1D<8>(source, destination, flag); }
void DCT1D16(const float* source, float* destination, int flag) { dct1D<16>(source, destination, flag); }
void DCT2D8x8(float* block, int flag) {
    if (flag != 1 && flag != -1) return dct2D<8>(block, flag);  // logs the error
    dct2D8(block, flag);
}
void DCT2D16x16(float* block, int flag) { dct2D<16>(block, flag); }
const float* DCTbasis8() { return basis<8>(); }
const float* DCTbasis16() { return basis<16>(); }

// Rows first, with elements 3 floats apart, then columns, with elements n * 3 floats apart.
// Scaling in both directions makes the transform its own inverse, up to rounding.
void walsh(float* elements, int n, int m) {
    for (int r = 0; r < m; ++r) {
        float* row = elements + size_t(r) * n * 3;
        butterflies(row, n, 3);
        scaleAndReverse(row, n, 3);
    }
    for (int c = 0; c < n; ++c) {
        float* column = elements + size_t(c) * 3;
        butterflies(column, m, size_t(n) * 3);
        scaleAndReverse(column, m, size_t(n) * 3);
    }
}

void fwht_non_seq_non_norm(float* values, unsigned n) { fwhtNonSeqNonNorm(values, n); }

// Walks the seven diagonals in alternating directions and keeps the cells inside 4 x 4: (0, 0),
// (1, 0), (0, 1), (0, 2), (1, 1), (2, 0) and so on. Only the first 16 table entries are filled.
template <>
Zigzag<4>::Zigzag() {
    int i = 0;
    for (int d = 0; d <= 6; ++d)
        for (int k = 0; k <= d; ++k) {
            const int y = d % 2 ? k : d - k, x = d - y;
            if (x <= 3 && y <= 3) table[size_t(i++)] = {x, y};
        }
}

// The module's scan table, made as the program loads; no denoiser reads it. Named by its
// module: the fast block-matching module holds one of its own.
namespace fdct_module {
[[maybe_unused]] const Zigzag<4> gZigzag;
}  // namespace fdct_module

extern "C" void fdct_denoise(const float* src, float* dst, int width, int height, float amount) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const size_t w = size_t(width);
    std::vector<float> acc(w * size_t(height) * 4, 0.0f);
    const float t = amount * amount;
    // Patches overlap in acc, so this walk has to stay serial. Nothing is written to dst until it
    // ends, which lets dst be the same buffer as src.
    jitteredGrid(width, height, [&](int x, int y) {
        float planes[3][64];
        size_t at[64];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                // Positions outside the image repeat the border pixel, and at[] sends their
                // results back to that same pixel. At x = 0 the columns c = 0 to 4 all land on
                // column 0 and count five times there.
                const size_t p = size_t(std::clamp(y - 4 + r, 0, height - 1)) * w + size_t(std::clamp(x - 4 + c, 0, width - 1));
                at[r * 8 + c] = p;
                for (int k = 0; k < 3; ++k) planes[k][r * 8 + c] = src[p * 4 + 1 + size_t(k)];
            }
        for (auto& plane : planes) {
            DCT2D8x8(plane, 1);
            threshold(plane, t);
            DCT2D8x8(plane, -1);
        }
        for (int i = 0; i < 64; ++i) {
            float* a = &acc[at[i] * 4];
            for (int k = 0; k < 3; ++k) a[k] += planes[k][i];
            a[3] += 1.0f;
        }
    });
    // The count is never 0: grid steps are at most 4 and a patch reaches from 4 pixels before its
    // point to 3 after it, so neighbouring patches leave no gap and the last one reaches the
    // border.
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t p = y * w; p < (y + 1) * w; ++p)
            for (int k = 0; k < 3; ++k) dst[p * 4 + 1 + size_t(k)] = acc[p * 4 + size_t(k)] / acc[p * 4 + 3];
    });
}

extern "C" void fdct_denoise_gray(const float* src, float* dst, int width, int height, float amount) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const size_t w = size_t(width);
    // Two floats a pixel: the sum and the number of samples added.
    std::vector<float> acc(w * size_t(height) * 2, 0.0f);
    const float t = amount * amount;
    jitteredGrid(width, height, [&](int x, int y) {
        float plane[64];
        size_t at[64];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                at[r * 8 + c] = size_t(std::clamp(y - 4 + r, 0, height - 1)) * w + size_t(std::clamp(x - 4 + c, 0, width - 1));
                plane[r * 8 + c] = src[at[r * 8 + c]];
            }
        DCT2D8x8(plane, 1);
        threshold(plane, t);
        DCT2D8x8(plane, -1);
        for (int i = 0; i < 64; ++i) acc[at[i] * 2] += plane[i], acc[at[i] * 2 + 1] += 1.0f;
    });
    gw::parallelFor(size_t(height), [&](size_t y) {
        for (size_t p = y * w; p < (y + 1) * w; ++p) dst[p] = acc[p * 2] / acc[p * 2 + 1];
    });
}

extern "C" void fsmooth_mask(const float* src, float* dst, int width, int height, float length) {
    if (!src || !dst || width <= 0 || height <= 0) return;
    const size_t w = size_t(width);
    std::vector<float> gradient(w * size_t(height) * 4, 0.0f);
    RDFX_GradientAGGxGyFromARGBF(src, gradient.data(), width, height, 0.0f, 0.0f, 0.0f);
    // A negative, NaN or huge length would make the float-to-int conversion undefined.
    const float scaled = length * 64.0f;
    // The negated test also catches NaN. float(INT_MAX) rounds up to 2^31, so the floats below it
    // fit an int. A length of 0.25 gives 16 steps; one below 1 / 64 gives none and a mask of 0.
    const int steps = !(scaled >= 1.0f) ? 0 : scaled >= float(INT_MAX) ? INT_MAX : int(scaled);
    const float right = float(width - 1), bottom = float(height - 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sx = 0.0f, sy = 0.0f, sinv = 0.0f;
            // Samples the gradient under the tracer, adds it to the sums and moves the tracer
            // along the edge, forward (sense 1) or backward (sense -1).
            const auto step = [&](float& column, float& row, float sense) {
                // Only the sampling position is clamped; a tracer that has left the image keeps
                // moving and reads border pixels.
                const size_t p = size_t(std::clamp(row, 0.0f, bottom)) * w + size_t(std::clamp(column, 0.0f, right));
                const float gx = gradient[p * 4 + 2], gy = gradient[p * 4 + 3];
                const float m = std::sqrt(gx * gx + gy * gy);
                // A non-finite gradient (NaN or infinite source) would send the tracer to NaN.
                if (!(m > 0.0f) || !std::isfinite(m)) return;
                // Summing g / m and 1 / m yields a mean in which weak gradients weigh more. The
                // move is one pixel long, at right angles to the gradient. A tracer that returned
                // above has not moved, so its later steps add nothing either.
                sx += gx / m;
                sy += gy / m;
                sinv += 1.0f / m;
                column -= sense * gy / m;
                row += sense * gx / m;
            };
            float fc = float(x), fr = float(y), bc = float(x), br = float(y);
            for (int k = 0; k < steps; ++k) {
                step(fc, fr, 1.0f);
                // The backward tracer starts a round later and makes one step fewer, 15 against 16
                // at length 0.25. Both start on the pixel itself, so from two steps on its
                // gradient counts twice.
                if (k > 0) step(bc, br, -1.0f);
            }
            // No gradient met at all: no coherent edge, rather than 0 / 0.
            float v = 0.0f;
            if (sinv > 0.0f) {
                // Gradients that agree keep their length: if all are the same vector of length
                // 0.1, the mean is 0.1 and v is 0.4. Opposite ones cancel towards 0.
                const float mx = sx / sinv, my = sy / sinv;
                v = std::clamp(4.0f * std::sqrt(mx * mx + my * my), 0.0f, 1.0f);
            }
            float* out = dst + (size_t(y) * w + size_t(x)) * 4;
            out[1] = out[2] = out[3] = v;
        }
}
