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

template <int C>
void bilinearResize(const float* src, float* dst, int width, int height, int widthDst, int heightDst) {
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
    auto horizontal = [&](int y, float* out) {
        const float* in = src + static_cast<size_t>(y) * rowIn;
        for (size_t x = 0; x < cols.size(); ++x) {
            const Tap& t = cols[x];
            for (int c = 0; c < C; ++c) out[x * C + c] = (1 - t.f) * in[t.x0 * C + c] + t.f * in[t.x1 * C + c];
        }
    };
    gw::parallelForRange(static_cast<size_t>(heightDst), [&](size_t begin, size_t end) {
        std::vector<float> rows(2 * rowOut);
        float* h0 = rows.data();
        float* h1 = rows.data() + rowOut;
        int have0 = -1, have1 = -1;
        for (size_t y = begin; y < end; ++y) {
            const float v = static_cast<float>(y) * sy;
            int y0 = static_cast<int>(v);
            if (y0 > height - 1) y0 = height - 1;
            const int y1 = y0 + 1 < height ? y0 + 1 : y0;
            const float fy = v - static_cast<float>(y0);
            if (y0 == have1 && y0 != have0) {  // moving down one source row
                std::swap(h0, h1);
                std::swap(have0, have1);
            }
            if (have0 != y0) horizontal(have0 = y0, h0);
            if (have1 != y1) horizontal(have1 = y1, h1);
            blendRows(dst + y * rowOut, h0, h1, 1 - fy, fy, rowOut);
        }
    }, 16);
}

}  // namespace filterworks
