/*
 * Smooths a lightness plane, or changes its local contrast, through a coarse grid over x, y and
 * lightness. Splatting adds each pixel to the 8 nodes around it, the blur smooths in x and y and
 * takes the derivative along lightness, and slicing shifts each pixel by the grid value found at
 * its place. The steps must run in that order, as dt_bilateral_gray does. Two further exported
 * functions scale a vector and run a median over a histogram.
 */
#include "denoise/dt_bilateral.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/parallel.h"

namespace {

int clampXY(int v) { return std::clamp(v, 4, 900); }
int clampZ(int v) { return std::clamp(v, 4, 50); }

// x runs fastest and z slowest; the strides used in dt_bilateral_blur depend on this.
size_t cell(const dt_bilateral_t* b, int x, int y, int z) {
    return (size_t(z) * size_t(b->size_y) + size_t(y)) * size_t(b->size_x) + size_t(x);
}

// The 8 cells around (x0, y0, z0) with their trilinear weights.
template <class Fn>
void corners(const dt_bilateral_t* b, float x, float y, float z, Fn&& fn) {
    // The base node stops at size - 2 so that its upper neighbour exists. With size_x = 5, x = 4
    // gives x0 = 3 and fx = 1, which puts the full weight on node 4.
    const int x0 = int(std::min(x, float(b->size_x - 2))), y0 = int(std::min(y, float(b->size_y - 2))),
              z0 = int(std::min(z, float(b->size_z - 2)));
    const float fx = x - float(x0), fy = y - float(y0), fz = z - float(z0);
    for (int k = 0; k < 8; ++k) {
        const int dx = k & 1, dy = (k >> 1) & 1, dz = k >> 2;
        fn(cell(b, x0 + dx, y0 + dy, z0 + dz), (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz));
    }
}

// One line of n samples at stride: the [1 4 6 4 1] / 16 blur, or the z derivative.
void blurLine(float* s, int n, size_t stride, bool derivative, std::vector<float>& old) {
    // Works from a copy, because outputs need neighbours the loop has already overwritten. Samples
    // beyond the ends count as 0, so a line of ones blurs to 11/16 at its first sample. A ramp
    // rising by 1 per sample has the derivative 0.5 + 0.5 = 1 away from the ends.
    old.resize(size_t(n));
    for (int j = 0; j < n; ++j) old[size_t(j)] = s[size_t(j) * stride];
    const auto at = [&](int j) { return j < 0 || j >= n ? 0.0f : old[size_t(j)]; };
    for (int j = 0; j < n; ++j)
        s[size_t(j) * stride] = derivative
                                    ? 0.25f * (at(j + 1) - at(j - 1)) + 0.125f * (at(j + 2) - at(j - 2))
                                    : (at(j - 2) + at(j + 2)) / 16.0f + (at(j - 1) + at(j + 1)) * (4.0f / 16.0f) +
                                          at(j) * (6.0f / 16.0f);
}

float interpolate(const dt_bilateral_t* b, float x, float y, float z) {
    float v = 0.0f;
    corners(b, x, y, z, [&](size_t c, float w) { v += b->buf[c] * w; });
    return v;
}

}  // namespace

size_t dt_bilateral_memory_use(int width, int height, float sigma_s, float sigma_r) {
    const size_t x = size_t(clampXY(int(std::roundf(float(width) / sigma_s))) + 1);
    const size_t y = size_t(clampXY(int(std::roundf(float(height) / sigma_s))) + 1);
    const size_t z = size_t(clampZ(int(std::roundf(100.0f / sigma_r))) + 1);
    return x * y * z * sizeof(float);
}

size_t dt_bilateral_singlebuffer_size(int width, int height, float sigma_s, float sigma_r) {
    return dt_bilateral_memory_use(width, height, sigma_s, sigma_r);
}

dt_bilateral_t* dt_bilateral_init(int width, int height, float sigma_s, float sigma_r) {
    // The negated comparisons also turn away NaN.
    if (width <= 0 || height <= 0 || !(sigma_s > 0) || !(sigma_r > 0)) return nullptr;
    // Memory that runs short throws: a caller must never go on with a grid it does not have.
    auto* b = static_cast<dt_bilateral_t*>(std::malloc(sizeof(dt_bilateral_t)));
    if (!b) throw std::bad_alloc();
    b->size_x = clampXY(int(std::roundf(float(width) / sigma_s))) + 1;
    b->size_y = clampXY(int(std::roundf(float(height) / sigma_s))) + 1;
    b->size_z = clampZ(int(std::roundf(1.0f / sigma_r))) + 1;
    b->width = width;
    b->height = height;
    // The cell size is derived again from the clamped grid so that the image fits: 100 x 50 pixels
    // with sigma_s 50 get 4 x 4 cells, and max(50 / 4, 100 / 4) = 25 puts column 99 at 3.96, below
    // the last node 4.
    b->sigma_s = std::max(float(height) / float(b->size_y - 1), float(width) / float(b->size_x - 1));
    b->sigma_r = 1.0f / float(b->size_z - 1);
    const size_t cells = size_t(b->size_x) * size_t(b->size_y) * size_t(b->size_z);
    // aligned_alloc wants a multiple of the alignment: 125 cells take 500 bytes, rounded up to
    // 512.
    b->buf = static_cast<float*>(std::aligned_alloc(16, (cells * sizeof(float) + 15) / 16 * 16));
    if (!b->buf) {
        std::free(b);
        throw std::bad_alloc();
    }
    std::memset(b->buf, 0, cells * sizeof(float));
    return b;
}

void dt_bilateral_splat(dt_bilateral_t* b, const float* in) {
    const float is = 1.0f / b->sigma_s, ir = 1.0f / b->sigma_r;
    // Divides by the pixels a cell covers, so the grid's level does not depend on cell size: at
    // sigma_s 25 a pixel adds 0.16, and 625 pixels add 100. The loop stays on one thread because
    // neighbouring pixels add to the same nodes.
    const float c = 100.0f / (b->sigma_s * b->sigma_s);
    for (int row = 0; row < b->height; ++row)
        for (int i = 0; i < b->width; ++i) {
            const float L = std::clamp(in[size_t(row) * size_t(b->width) + size_t(i)], 0.0f, 1.0f);
            const float x = std::min(float(i) * is, float(b->size_x - 1)), y = std::min(float(row) * is, float(b->size_y - 1)),
                        z = std::min(L * ir, float(b->size_z - 1));
            corners(b, x, y, z, [&](size_t cellIndex, float w) { b->buf[cellIndex] += c * w; });
        }
}

void dt_bilateral_blur(dt_bilateral_t* b) {
    const size_t sx = size_t(b->size_x), sy = size_t(b->size_y);
    gw::parallelFor(size_t(b->size_z), [&](size_t z) {
        std::vector<float> old;
        for (size_t y = 0; y < sy; ++y) blurLine(b->buf + (z * sy + y) * sx, b->size_x, 1, false, old);
    });
    gw::parallelFor(size_t(b->size_z), [&](size_t z) {
        std::vector<float> old;
        for (size_t x = 0; x < sx; ++x) blurLine(b->buf + z * sy * sx + x, b->size_y, sx, false, old);
    });
    // Lines along z cross all layers, so this pass is shared out by x, which gives each task its
    // own cells.
    gw::parallelFor(sx, [&](size_t x) {
        std::vector<float> old;
        for (size_t y = 0; y < sy; ++y) blurLine(b->buf + y * sx + x, b->size_z, sx * sy, true, old);
    });
}

namespace {
// out = max(0, base + norm * grid), base the clamped input or the output itself.
void slice(const dt_bilateral_t* b, const float* in, float* out, float detail, bool ontoOutput) {
    // A negative detail makes norm positive and moves a value towards the lightness more common
    // nearby, which smooths; a positive one moves it away. With detail -1 and sigma_r 0.1 the
    // factor is 0.004.
    const float norm = detail * b->sigma_r * -0.04f;
    gw::parallelFor(size_t(b->height), [&](size_t row) {
        for (size_t i = 0; i < size_t(b->width); ++i) {
            const size_t p = row * size_t(b->width) + i;
            const float L = std::clamp(in[p], 0.0f, 1.0f);
            const float x = std::clamp(float(i) / b->sigma_s, 0.0f, float(b->size_x - 1));
            const float y = std::clamp(float(row) / b->sigma_s, 0.0f, float(b->size_y - 1));
            const float z = std::clamp(L / b->sigma_r, 0.0f, float(b->size_z - 1));
            out[p] = std::max(0.0f, (ontoOutput ? out[p] : L) + norm * interpolate(b, x, y, z));
        }
    });
}
}  // namespace

void dt_bilateral_slice(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    slice(b, in, out, detail, false);
}

void dt_bilateral_slice_to_output(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    // out must already hold values, since the shift is added to them; in only picks the place in
    // the grid.
    slice(b, in, out, detail, true);
}

void dt_bilateral_free(dt_bilateral_t* b) {
    if (!b) return;
    std::free(b->buf);
    std::free(b);
}

extern "C" void dt_bilateral_gray(const float* src, float* dst, int width, int height, float sigma_s, float sigma_r) {
    if (!src || !dst) return;
    dt_bilateral_t* b = dt_bilateral_init(width, height, sigma_s, sigma_r);
    if (!b) return;
    dt_bilateral_splat(b, src);
    dt_bilateral_blur(b);
    // src and dst may be the same array: the grid is finished before the first write, and each
    // pixel is read before it is replaced.
    dt_bilateral_slice(b, src, dst, -1.0f);
    dt_bilateral_free(b);
}

extern "C" void RD_MultiplyVectorF(float* values, uint64_t count, float factor) {
    for (uint64_t i = 0; i < count; ++i) values[i] *= factor;
}

extern "C" void filter_histogram(int* values, int count, float fraction) {
    if (!values || count <= 0) return;
    const int a = int(std::ceil(fraction * float(count)));
    if (a <= 0) return;
    const std::vector<int> copy(values, values + count);
    std::vector<int> window;
    for (int i = 0; i < count; ++i) {
        // The window covers i - a to i + a - 1, cut at the ends and never empty. With 256 bins and
        // fraction 0.01, a is 3, so away from the ends the fourth smallest of six values is taken.
        // Reading from the copy keeps filtered bins out of later windows.
        window.assign(copy.begin() + std::max(0, i - a), copy.begin() + std::min(count, i + a));
        std::sort(window.begin(), window.end());
        values[i] = window[window.size() / 2];
    }
}
