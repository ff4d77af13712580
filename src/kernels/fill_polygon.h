#pragma once
// Even-odd scanline fill of a closed polygon with integer vertices (pairs x, y) into a float
// image in place. A row's span covers [left crossing, right crossing); the polygon's top row
// gets no span.
#include <cstdint>

#include "kernels/pixel.h"

namespace grfx {
// value holds Pixel::channels floats (A, R, G, B for ARGB).
template <class Pixel>
void fillPolygon(float* image, int width, int height, const int32_t* points, int count,
                 const float* value);
}  // namespace grfx

void fillPolygonGray(float* image, int width, int height, const int32_t* points, int count,
                     float value);
void fillPolygon(float* image, int width, int height, const int32_t* points, int count, float a,
                 float r, float g, float b);
