#pragma once
// GWImages made in memory for the export and region tests.
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>

#include "image/GWImage.h"

namespace fixtures {

using ARGB = std::array<float, 4>;

// A width x height image whose pixel (x, y), y counted from the top, is argb(x, y).
inline std::shared_ptr<gw::GWImage> makeImage(int64_t width, int64_t height,
                                              const std::function<ARGB(int64_t, int64_t)>& argb) {
    auto* pixels = static_cast<float*>(std::malloc(size_t(width) * size_t(height) * 16));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const ARGB p = argb(x, y);
            for (size_t c = 0; c < 4; ++c) pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + c] = p[c];
        }
    return gw::GWImage::initWithBuffer(pixels, width, height);
}

inline ARGB pixelAt(const gw::GWImage& image, int64_t x, int64_t y) {
    const float* p = image.data() + (size_t(y) * image.imageWidth() + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace fixtures
