#pragma once
// Images, preprocessors and runs for the tests of the look stages.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "engine/GWEffect.h"
#include "engine/GWPreprocessor.h"
#include "image/GWImage.h"

namespace effects_ii {
using namespace gw;

struct ARGB {
    float a, r, g, b;
};

inline GWImagePtr makeImage(int64_t w, int64_t h, const std::function<ARGB(int64_t x, int64_t y)>& fill) {
    auto* buffer = static_cast<float*>(std::malloc(size_t(w * h) * 16));
    auto image = GWImage::initWithBuffer(buffer, w, h);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const ARGB p = fill(x, y);
            float* px = image->data() + (y * w + x) * 4;
            px[0] = p.a, px[1] = p.r, px[2] = p.g, px[3] = p.b;
        }
    return image;
}

inline GWImagePtr uniformImage(int64_t w, int64_t h, ARGB p) {
    return makeImage(w, h, [p](int64_t, int64_t) { return p; });
}

// Gray noise in [lo, hi), opaque; deterministic.
inline GWImagePtr noiseImage(int64_t w, int64_t h, float lo = 0.2f, float hi = 0.8f) {
    uint32_t state = 12345;
    return makeImage(w, h, [&](int64_t, int64_t) {
        state = state * 1664525u + 1013904223u;
        const float v = lo + (hi - lo) * float(state >> 8) / float(1u << 24);
        return ARGB{1, v, v * 0.9f + 0.05f, v * 0.8f + 0.1f};
    });
}

// Left half dark, right half bright, opaque.
inline GWImagePtr stepImage(int64_t w, int64_t h, float dark = 0.3f, float bright = 0.7f) {
    return makeImage(w, h, [=](int64_t x, int64_t) {
        const float v = x < w / 2 ? dark : bright;
        return ARGB{1, v, v, v};
    });
}

inline float* pixel(const GWImagePtr& image, int64_t x, int64_t y) {
    return image->data() + (y * int64_t(image->imageWidth()) + x) * 4;
}

// The whole photo, uncropped, unless a crop (origin from the bottom-left) is given.
inline void configure(GWPreprocessor& pre, const GWImagePtr& image, GWImagePtr blend = nullptr,
                      Size original = {}, Rect crop = {}) {
    if (original.width == 0) original = {double(image->imageWidth()), double(image->imageHeight())};
    if (crop.size.width == 0) crop = {{0, 0}, original};
    pre.setImage(image, blend ? blend : image, original, crop, neutralCamData(), {});
}

inline void setValues(GWEffect& effect, const std::map<std::string, float>& values) {
    for (const auto& [id, v] : values) effect.parameterWithIdentifier(id)->setValue(v);
}

// Runs the effect in place on a copy of the image.
inline GWImagePtr runInPlace(GWEffect& effect, const GWImagePtr& image, GWPreprocessor& pre) {
    GWImagePtr work = image->copy();
    effect.processImage(work, work, nullptr, pre);
    return work;
}

// A new effect of the class with the values, run in place on a copy of the image.
template <class Effect>
GWImagePtr runWith(const GWImagePtr& image, const std::map<std::string, float>& values, Size original = {},
                   Rect crop = {}) {
    Effect effect;
    setValues(effect, values);
    GWPreprocessor pre;
    configure(pre, image, nullptr, original, crop);
    return runInPlace(effect, image, pre);
}

// Runs the effect from the image into a new image full of NaN.
inline GWImagePtr runSeparate(GWEffect& effect, const GWImagePtr& image, GWPreprocessor& pre) {
    GWImagePtr out = image->copy();
    const size_t n = size_t(image->imageWidth() * image->imageHeight()) * 4;
    std::fill(out->data(), out->data() + n, std::numeric_limits<float>::quiet_NaN());
    effect.processImage(image, out, nullptr, pre);
    return out;
}

inline float maxAbsDifference(const GWImagePtr& a, const GWImagePtr& b, bool withAlpha = true) {
    float m = 0;
    const size_t n = size_t(a->imageWidth() * a->imageHeight()) * 4;
    for (size_t i = 0; i < n; ++i) {
        if (!withAlpha && i % 4 == 0) continue;
        const float d = std::fabs(a->data()[i] - b->data()[i]);
        if (!(d <= m)) m = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
    }
    return m;
}

inline bool samePixels(const GWImagePtr& a, const GWImagePtr& b) {
    return std::memcmp(a->data(), b->data(), size_t(a->imageWidth() * a->imageHeight()) * 16) == 0;
}

inline float luma(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

}  // namespace effects_ii
