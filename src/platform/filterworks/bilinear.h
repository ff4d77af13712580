#pragma once
// Corner-aligned bilinear resize of an interleaved float image with C channels into a
// caller buffer. Shared by the pipelines' gray upsampler and the kernels' resampling.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/parallel.h"

namespace filterworks {

// Scale between corner pixels; a target side of 1 samples the first source pixel.
inline float cornerAlignedScale(int size, int sizeDst) {
    return sizeDst > 1 ? static_cast<float>(static_cast<double>(size - 1) / static_cast<double>(sizeDst - 1))
                       : 0.0f;
}

typedef float v8f __attribute__((vector_size(32)));

// out[i] = w0 * a[i] + w1 * b[i], eight at a time.
inline void blendRows(float* out, const float* a, const float* b, float w0, float w1, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        v8f va, vb;
        std::memcpy(&va, a + i, sizeof va);
        std::memcpy(&vb, b + i, sizeof vb);
        const v8f o = w0 * va + w1 * vb;
        std::memcpy(out + i, &o, sizeof o);
    }
    for (; i < n; ++i) out[i] = w0 * a[i] + w1 * b[i];
}

// Corner-aligned bilinear rows of K sources of one size. For every output row y,
// emit(y, rows, w0, w1, scratch) gets per source k the source rows above and below, already
// interpolated along x (rows[2k], rows[2k + 1]), their weights, and a row of scratch floats
// per source; the output row of source k is w0 * rows[2k] + w1 * rows[2k + 1].
template <int C, size_t K, class Emit>
void bilinearRows(const float* const (&src)[K], int width, int height, int widthDst, int heightDst, Emit&& emit) {
    const float sx = cornerAlignedScale(width, widthDst);
    const float sy = cornerAlignedScale(height, heightDst);
    struct Tap {
        size_t x0, x1;
        float f;
    };
    std::vector<Tap> cols(static_cast<size_t>(widthDst));
    for (int x = 0; x < widthDst; ++x) {
        const float u = static_cast<float>(x) * sx;
        int x0 = static_cast<int>(u);
        if (x0 > width - 1) x0 = width - 1;
        const int x1 = x0 + 1 < width ? x0 + 1 : x0;
        cols[static_cast<size_t>(x)] = {static_cast<size_t>(x0), static_cast<size_t>(x1), u - static_cast<float>(x0)};
    }
    const size_t rowIn = static_cast<size_t>(width) * C, rowOut = static_cast<size_t>(widthDst) * C;
    // Source row interpolated along x, kept while consecutive output rows read it again.
    auto horizontal = [&](const float* image, int y, float* out) {
        const float* in = image + static_cast<size_t>(y) * rowIn;
        for (size_t x = 0; x < cols.size(); ++x) {
            const Tap& t = cols[x];
            for (int c = 0; c < C; ++c) out[x * C + c] = (1 - t.f) * in[t.x0 * C + c] + t.f * in[t.x1 * C + c];
        }
    };
    gw::parallelForRange(static_cast<size_t>(heightDst), [&](size_t begin, size_t end) {
        std::vector<float> buffer(3 * K * rowOut);
        float* rows[2 * K];
        for (size_t k = 0; k < 2 * K; ++k) rows[k] = buffer.data() + k * rowOut;
        float* scratch = buffer.data() + 2 * K * rowOut;
        int have0 = -1, have1 = -1;
        for (size_t y = begin; y < end; ++y) {
            const float v = static_cast<float>(y) * sy;
            int y0 = static_cast<int>(v);
            if (y0 > height - 1) y0 = height - 1;
            const int y1 = y0 + 1 < height ? y0 + 1 : y0;
            const float fy = v - static_cast<float>(y0);
            if (y0 == have1 && y0 != have0) {  // moving down one source row
                for (size_t k = 0; k < K; ++k) std::swap(rows[2 * k], rows[2 * k + 1]);
                std::swap(have0, have1);
            }
            if (have0 != y0)
                for (size_t k = 0; k < K; ++k) horizontal(src[k], have0 = y0, rows[2 * k]);
            if (have1 != y1)
                for (size_t k = 0; k < K; ++k) horizontal(src[k], have1 = y1, rows[2 * k + 1]);
            emit(y, static_cast<float* const*>(rows), 1 - fy, fy, scratch);
        }
    }, 16);
}

template <int C>
void bilinearResize(const float* src, float* dst, int width, int height, int widthDst, int heightDst) {
    const size_t rowOut = static_cast<size_t>(widthDst) * C;
    const float* const sources[1] = {src};
    bilinearRows<C>(sources, width, height, widthDst, heightDst,
                    [&](size_t y, float* const* rows, float w0, float w1, float*) {
                        blendRows(dst + y * rowOut, rows[0], rows[1], w0, w1, rowOut);
                    });
}

}  // namespace filterworks
