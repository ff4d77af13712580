/*
 * Mirrors and turns images by working backwards: for each destination pixel, a small mapping names
 * the source pixel to copy. The vertical flip needs no mapping and copies whole rows. Rows are
 * written in parallel, so src and dst must not overlap, or pixels would be overwritten before they
 * are read.
 */
#include "platform/imaging/argb_geometry.h"

#include <cstring>

#include "platform/parallel.h"

namespace gw {
namespace {

// Coordinates count pixels, hence the factor 4; 16 bytes are one pixel's four floats.
inline void copyPixel(const float* src, int64_t sx, int64_t sy, int64_t srcWidth, float* dstRow, int64_t dx) {
    std::memcpy(dstRow + dx * 4, src + (sy * srcWidth + sx) * 4, 16);
}

// dst(dx, dy) = src(map(dx, dy)) over a dstWidth x dstHeight image.
template <class Map>
void remap(const float* src, int64_t srcWidth, float* dst, int64_t dstWidth, int64_t dstHeight, Map map) {
    parallelFor(size_t(dstHeight), [&](size_t y) {
        float* row = dst + int64_t(y) * dstWidth * 4;
        for (int64_t x = 0; x < dstWidth; ++x) {
            auto [sx, sy] = map(x, int64_t(y));
            copyPixel(src, sx, sy, srcWidth, row, x);
        }
    });
}

struct Point {
    int64_t x, y;
};

}  // namespace

void reflectHorizontalARGBFFFF(const float* src, float* dst, int64_t w, int64_t h) {
    remap(src, w, dst, w, h, [w](int64_t x, int64_t y) { return Point{w - 1 - x, y}; });
}

void reflectVerticalARGBFFFF(const float* src, float* dst, int64_t w, int64_t h) {
    parallelFor(size_t(h), [&](size_t y) {
        std::memcpy(dst + int64_t(y) * w * 4, src + (h - 1 - int64_t(y)) * w * 4, size_t(w) * 16);
    });
}

void rotate180ARGBFFFF(const float* src, float* dst, int64_t w, int64_t h) {
    remap(src, w, dst, w, h, [w, h](int64_t x, int64_t y) { return Point{w - 1 - x, h - 1 - y}; });
}

// A 3 x 2 source gives a result 2 wide and 3 high, whose pixel (0, 0) comes from source (0, 1).
void rotate90ClockwiseARGBFFFF(const float* src, float* dst, int64_t w, int64_t h) {
    // The left column, read bottom-up, becomes the top row.
    remap(src, w, dst, h, w, [h](int64_t x, int64_t y) { return Point{y, h - 1 - x}; });
}

// From a 3 x 2 source, result pixel (0, 0) comes from (2, 0) and (0, 2) from (0, 0).
void rotate90CounterClockwiseARGBFFFF(const float* src, float* dst, int64_t w, int64_t h) {
    // The right column, read top-down, becomes the top row.
    remap(src, w, dst, h, w, [w](int64_t x, int64_t y) { return Point{w - 1 - y, x}; });
}

}  // namespace gw
