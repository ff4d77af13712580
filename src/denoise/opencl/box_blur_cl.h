#pragma once
#include <cstddef>

// A box blur of an ARGB float image on the engine's OpenCL context: the mean of the
// (2 radius + 1) x (2 radius + 1) square around each pixel over its part inside the image, all
// four channels.

// Writes all four channels of dst; leaves dst untouched when the context is invalid or an
// OpenCL call fails. Returns whether dst was written.
extern "C" bool box_blur_argbf_cl(const float* src, float* dst, int width, int height, int radius);

class GWCLContext;
bool box_blur_argbf_cl_on(GWCLContext& context, const float* src, float* dst, int width, int height, int radius);
// The launch's global size: the smallest multiple of 64 that is at least width + 16.
inline size_t box_blur_global_size(int width) { return size_t(width + 79) / 64 * 64; }

// The same blur on the CPU (separable running sums in double): equal to the OpenCL result up to
// its float sums, 1e-5 of the values' range for the sizes an effect meets.
void box_blur_argbf_cpu(const float* src, float* dst, int width, int height, int radius);
