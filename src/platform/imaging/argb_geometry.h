#pragma once
// Reflections and quarter turns of interleaved ARGB float images (4 floats a pixel, rows
// packed), in place of the platform's vector-image routines. Each reads src and writes dst;
// a quarter turn writes an image of the exchanged size.
#include <cstdint>

namespace gw {

void reflectHorizontalARGBFFFF(const float* src, float* dst, int64_t width, int64_t height);
void reflectVerticalARGBFFFF(const float* src, float* dst, int64_t width, int64_t height);
void rotate180ARGBFFFF(const float* src, float* dst, int64_t width, int64_t height);
// width and height are those of src.
void rotate90ClockwiseARGBFFFF(const float* src, float* dst, int64_t width, int64_t height);
void rotate90CounterClockwiseARGBFFFF(const float* src, float* dst, int64_t width, int64_t height);

}  // namespace gw
