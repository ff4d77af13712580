#pragma once
// Our own small pipelines: the image operations the kernels hand off as whole-plane jobs.
// All calls are synchronous and reentrant; callers own every plane.
#include <cstdint>

namespace filterworks {

// Box mean of src over the (2r+1)^2 window with edge pixels repeated. dst != src.
// Separable running sums, rows in parallel: suited to radii large against the plane.
void fastPlanarBlur(const float* src, float* dst, int width, int height, int radius);

// Gray of each ARGB pixel with the family's luma weights 0.299 R + 0.587 G + 0.114 B
// ("inputArgb" -> "dst").
void argbToGray(const float* inputArgb, float* dst, int64_t width, int64_t height);

// Gradient magnitude of the plane after a box mean of the given radius (none for radius <= 0):
// derivatives per pixel step by central differences, one-sided at the borders,
// |grad| = sqrt(gx^2 + gy^2). input and dst may be the same plane; the work goes through a
// temporary.
void gradientMap(const float* input, float* dst, int width, int height, int radius);
// argbToGray then gradientMap in one pass over bands of rows (no full-size temporaries); the
// same values to about one float rounding step. dst is a separate plane.
void argbGradientMap(const float* inputArgb, float* dst, int width, int height, int radius);

// Corner-aligned bilinear interpolation of src into the caller's dst; src is not changed.
void bilinearGrayUpsample(const float* src, float* dst, int width, int height, int widthDst,
                          int heightDst);

}  // namespace filterworks
