/*
 * Fills a polygon by scanline with the even-odd rule, so areas that the outline encloses twice
 * stay unpainted. Each row collects its edge crossings, sorts them and overwrites the pixels
 * between successive pairs; the two wrappers at the end only pack the colour into an array.
 */
#include "kernels/fill_polygon.h"

#include <algorithm>
#include <vector>

namespace grfx {

template <class Pixel>
void fillPolygon(float* image, int width, int height, const int32_t* points, int count, const float* value) {
    if (!image || !points || count <= 0 || width <= 0 || height <= 0) return;
    constexpr int C = Pixel::channels;
    std::vector<int64_t> crossings;
    crossings.reserve(static_cast<size_t>(count));
    for (int64_t y = 0; y < height; ++y) {
        crossings.clear();
        for (int i = 0, j = count - 1; i < count; j = i++) {
            const int64_t xi = points[2 * i], yi = points[2 * i + 1];
            const int64_t xj = points[2 * j], yj = points[2 * j + 1];
            // Half-open in y: an edge from y = 2 to y = 5 counts on rows 3, 4 and 5. A vertex
            // shared by two edges is thus not counted twice in passing, crossings stay even in
            // number, and horizontal edges never reach the division by yj - yi.
            if ((yi < y && y <= yj) || (yj < y && y <= yi))
                crossings.push_back(xi + ((xj - xi) * (y - yi)) / (yj - yi));  // 64-bit: far vertices overflow 32
        }
        // Gnome sort: the lists are a handful of entries, mostly in order already.
        for (size_t k = 1; k < crossings.size();) {
            if (k == 0 || crossings[k - 1] <= crossings[k]) {
                ++k;
            } else {
                std::swap(crossings[k - 1], crossings[k]);
                --k;
            }
        }
        float* row = image + static_cast<size_t>(y) * static_cast<size_t>(width) * C;
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            int64_t left = crossings[k], right = crossings[k + 1];
            // Sorted order means later spans start no further left, so none can be visible.
            if (left >= width) break;
            if (right <= 0) continue;
            left = std::max<int64_t>(left, 0);
            right = std::min<int64_t>(right, width);
            // The right end is exclusive: crossings 3 and 7 paint x = 3 to 6.
            for (int64_t x = left; x < right; ++x)
                for (int c = 0; c < C; ++c) row[static_cast<size_t>(x) * C + c] = value[c];
        }
    }
}

template void fillPolygon<pixel_t>(float*, int, int, const int32_t*, int, const float*);
template void fillPolygon<pixel_gray_t>(float*, int, int, const int32_t*, int, const float*);

}  // namespace grfx

void fillPolygonGray(float* image, int width, int height, const int32_t* points, int count, float value) {
    grfx::fillPolygon<grfx::pixel_gray_t>(image, width, height, points, count, &value);
}

void fillPolygon(float* image, int width, int height, const int32_t* points, int count, float a, float r, float g,
                 float b) {
    // Alpha comes first, matching the channel order written to memory.
    const float value[4] = {a, r, g, b};
    grfx::fillPolygon<grfx::pixel_t>(image, width, height, points, count, value);
}
