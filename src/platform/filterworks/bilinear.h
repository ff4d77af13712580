#pragma once
// Corner-aligned bilinear resize of an interleaved float image with C channels into a
// caller buffer. Shared by the pipelines' gray upsampler and the kernels' resampling.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/parallel.h"

namespace filterworks {

// Scale between corner pixels; a target side of 1 samples the first source pixel.
inline float cornerAlignedScale(int size, int sizeDst) {
    return sizeDst > 1 ? static_cast<float>(static_cast<double>(size - 1) / static_cast<double>(sizeDst - 1))
                       : 0.0f;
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
    gw::parallelFor(static_cast<size_t>(heightDst), [&](size_t y) {
        const float v = static_cast<float>(y) * sy;
        int y0 = static_cast<int>(v);
        if (y0 > height - 1) y0 = height - 1;
        const int y1 = y0 + 1 < height ? y0 + 1 : y0;
        const float fy = v - static_cast<float>(y0);
        const float* r0 = src + static_cast<size_t>(y0) * rowIn;
        const float* r1 = src + static_cast<size_t>(y1) * rowIn;
        float* out = dst + y * rowOut;
        for (size_t x = 0; x < cols.size(); ++x) {
            const Tap& t = cols[x];
            const float fx = t.f;
            const float w00 = (1 - fy) * (1 - fx), w10 = (1 - fy) * fx, w01 = fy * (1 - fx), w11 = fy * fx;
            for (int c = 0; c < C; ++c)
                out[x * C + c] = w00 * r0[t.x0 * C + c] + w10 * r0[t.x1 * C + c] + w01 * r1[t.x0 * C + c] +
                                 w11 * r1[t.x1 * C + c];
        }
    });
}

}  // namespace filterworks
